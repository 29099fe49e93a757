#pragma once
// Plays a movie file for the export sheet's preview. Opens paused on the first frame; a decoder thread
// of its own keeps a few frames ahead (never the whole movie) and turns them back into RGB with the same
// BT.709 matrix the writer used. The current frame is an image the view paints. Main thread only, apart
// from its own decoder thread, which it stops and joins when destroyed.

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QTimer>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace veltrane {

class MoviePlayer : public QObject {
    Q_OBJECT
    Q_PROPERTY(double duration READ duration CONSTANT)
    Q_PROPERTY(double position READ position NOTIFY positionChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
    Q_PROPERTY(QImage frame READ frame NOTIFY frameChanged)

public:
    static constexpr int framesAhead = 4;

    // Opens `file` and decodes its first frame. Throws BeachFailure with FFmpeg's text when the file cannot
    // be opened or has no decodable video.
    explicit MoviePlayer(const std::filesystem::path &file, QObject *parent = nullptr);
    ~MoviePlayer() override;

    double duration() const { return duration_; } // seconds
    double position() const;                      // seconds, 0 … duration
    bool playing() const { return playing_; }
    QImage frame() const { return frame_; }

    // Plays from the position; at the end it stops there. Playing at the end starts over.
    Q_INVOKABLE void play();
    Q_INVOKABLE void pause();
    // Moves to `seconds` (clamped to the movie) and shows the frame there once it is decoded.
    Q_INVOKABLE void seek(double seconds);

signals:
    void positionChanged();
    void playingChanged();
    void frameChanged();

private:
    struct Decoder;
    struct Decoded {
        QImage image;
        double time = 0;
        std::uint64_t generation = 0;
    };

    void decodeAhead();
    void tick();
    void show(const Decoded &decoded);

    std::unique_ptr<Decoder> decoder_;
    double duration_ = 0;
    double base_ = 0;      // position when the clock last started or moved
    bool playing_ = false;
    QElapsedTimer clock_;
    QTimer timer_;
    QImage frame_;
    double frameTime_ = -1;

    // Shared with the decoder thread.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Decoded> ahead_;
    std::uint64_t generation_ = 0;
    double seekTarget_ = -1; // ≥ 0: the thread seeks there next
    bool ended_ = false, stop_ = false;
    std::thread thread_;
};

} // namespace veltrane
