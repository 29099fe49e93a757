/*
 * Decodes a movie on a background thread and shows its frames by a wall clock on the Qt thread.
 * The constructor decodes the first frame itself, then hands the FFmpeg state to the thread, which
 * fills a short queue and sleeps when it is full. A timer tick takes the due frames from that
 * queue and wakes the thread to refill it. Seeking empties the queue and raises a generation
 * number, so a frame still being decoded for the old position is discarded. The mutex guards the
 * queue, generation, seek target and end and stop flags; position and playing state stay on the Qt
 * thread.
 */
#include "platform/media/MoviePlayer.hpp"

#include "base/BeachFailure.hpp"
#include "platform/media/MediaError.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}
#include "platform/media/FFmpeg.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace veltrane {

// FFmpeg's state for one file: touched by the constructor, then only by the decoder thread.
struct MoviePlayer::Decoder {
    media::FFmpegUse use; // first: outlives everything below
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    SwsContext *scaler = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    int stream = -1;
    AVRational timeBase{1, 24};
    // Set once the end of input has been signalled to the codec; from then on next() reads no more
    // packets until a seek clears it.
    bool drained = false;

    ~Decoder() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        sws_freeContext(scaler);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    // The next decoded frame as an RGB image with its time; a null image at the end or on an error.
    std::pair<QImage, double> next() {
        for (;;) {
            const int received = avcodec_receive_frame(codec, frame);
            // Timestamps count in stream units: with a time base of 1/24, timestamp 36 is 1.5 s.
            if (received == 0)
                return {convert(), frame->best_effort_timestamp == AV_NOPTS_VALUE
                                       ? 0.0
                                       : double(frame->best_effort_timestamp) * av_q2d(timeBase)};
            if (received != AVERROR(EAGAIN))
                return {};
            if (drained)
                return {};
            // End of file and a read error are treated alike: the null packet makes the codec
            // release frames it still holds back for reordering, and the loop goes on to collect
            // them.
            if (av_read_frame(format, packet) < 0) {
                drained = true;
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            if (packet->stream_index == stream)
                avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
        }
    }

    QImage convert() {
        const int width = frame->width, height = frame->height;
        scaler = sws_getCachedContext(scaler, width, height, AVPixelFormat(frame->format), width, height,
                                      AV_PIX_FMT_BGRA, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
        // A new image for each frame, because earlier ones may still wait in the queue or be on
        // screen. On little-endian machines Format_RGB32 has the byte order of BGRA.
        QImage image(width, height, QImage::Format_RGB32);
        if (!scaler || image.isNull())
            return {};
        // The writer's BT.709 matrix, read back; limited range unless the frame says full.
        const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(scaler, bt709, frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0, bt709, 1, 0, 1 << 16,
                                 1 << 16);
        std::uint8_t *planes[1] = {image.bits()};
        const int strides[1] = {int(image.bytesPerLine())};
        sws_scale(scaler, frame->data, frame->linesize, 0, height, planes, strides);
        return image;
    }

    // Lands on a keyframe at or before the target, so the caller must decode forward from there.
    // The flush drops frames of the old position and also takes the codec out of its drained
    // state; without it no packet would be accepted after the end was reached.
    void seek(double seconds) {
        const auto target = std::int64_t(std::floor(seconds / av_q2d(timeBase)));
        av_seek_frame(format, stream, target, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(codec);
        drained = false;
    }
};

MoviePlayer::MoviePlayer(const std::filesystem::path &file, QObject *parent)
    : QObject(parent), decoder_(std::make_unique<Decoder>()) {
    Decoder &d = *decoder_;
    auto check = [](int result) {
        if (result < 0)
            throw BeachFailure(mediaErrorText(result));
    };
    check(avformat_open_input(&d.format, file.c_str(), nullptr, nullptr));
    check(avformat_find_stream_info(d.format, nullptr));
    const AVCodec *codec = nullptr;
    d.stream = av_find_best_stream(d.format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    // A negative stream index is itself an FFmpeg error code, so the same check turns "no video
    // stream" into an exception. Whatever was opened so far is freed by the Decoder's destructor.
    check(d.stream);
    d.codec = avcodec_alloc_context3(codec);
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (!d.codec || !d.packet || !d.frame)
        check(AVERROR(ENOMEM));
    check(avcodec_parameters_to_context(d.codec, d.format->streams[d.stream]->codecpar));
    d.codec->thread_count = 1;
    check(avcodec_open2(d.codec, codec, nullptr));
    d.timeBase = d.format->streams[d.stream]->time_base;
    duration_ = d.format->duration == AV_NOPTS_VALUE ? 0 : double(d.format->duration) / AV_TIME_BASE;

    auto [image, time] = d.next();
    if (image.isNull())
        check(AVERROR_INVALIDDATA);
    frame_ = image;
    frameTime_ = time;

    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(42); // one frame of 24 a second (41.7 ms), rounded up to whole milliseconds
    connect(&timer_, &QTimer::timeout, this, &MoviePlayer::tick);
    // Started last: from here on the decoder belongs to the thread, and no later step can throw
    // while it runs.
    thread_ = std::thread([this] { decodeAhead(); });
}

MoviePlayer::~MoviePlayer() {
    {
        // The flag changes under the mutex, so the thread cannot miss the wake-up between testing
        // its condition and going to sleep.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void MoviePlayer::decodeAhead() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || seekTarget_ >= 0 || (!ended_ && int(ahead_.size()) < framesAhead); });
        if (stop_)
            return;
        // Target and generation are taken together, and the target is cleared before unlocking; a
        // seek arriving during the decode sets a new one, which the next round finds.
        const double target = seekTarget_;
        const std::uint64_t generation = generation_;
        seekTarget_ = -1;
        lock.unlock();
        std::pair<QImage, double> decoded;
        if (target >= 0) {
            decoder_->seek(target);
            // Frames before the target are decoded and dropped; the one at the target is kept, and past
            // the last frame the last one stands.
            decoded = decoder_->next();
            // Half a frame of tolerance picks the nearest frame. For a target of 1.0 s, the frame
            // at 0.958 s is dropped (0.979 < 1.0) and the one at 1.0 s is kept.
            while (!decoded.first.isNull() && decoded.second + 0.5 / 24 < target) {
                auto following = decoder_->next();
                if (following.first.isNull())
                    break;
                decoded = std::move(following);
            }
        } else {
            decoded = decoder_->next();
        }
        lock.lock();
        if (generation != generation_)
            continue; // a newer seek came meanwhile
        if (decoded.first.isNull()) {
            // Without this flag the wait condition would stay true at the end and the thread would
            // spin; a seek clears it.
            ended_ = true;
            continue;
        }
        ahead_.push_back({std::move(decoded.first), decoded.second, generation});
        if (target >= 0) {
            // A sought frame is shown at once, playing or not.
            QMetaObject::invokeMethod(this, [this] { tick(); }, Qt::QueuedConnection);
        }
    }
}

double MoviePlayer::position() const {
    if (!playing_)
        return base_;
    return std::min(duration_, base_ + clock_.nsecsElapsed() / 1e9);
}

void MoviePlayer::play() {
    if (playing_)
        return;
    // Must come before the clock starts and playing_ is set, so playback counts from zero.
    if (base_ >= duration_)
        seek(0);
    clock_.start();
    playing_ = true;
    timer_.start();
    emit playingChanged();
}

void MoviePlayer::pause() {
    if (!playing_)
        return;
    base_ = position();
    playing_ = false;
    timer_.stop();
    emit playingChanged();
    emit positionChanged();
}

void MoviePlayer::seek(double seconds) {
    const double target = std::clamp(std::isfinite(seconds) ? seconds : 0.0, 0.0, duration_);
    // The clock restarts whenever the base moves. Otherwise, after 3 s of play, a seek to 7 s
    // would report 10 s.
    base_ = target;
    if (playing_)
        clock_.start();
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        ahead_.clear();
        ended_ = false;
        seekTarget_ = target;
    }
    wake_.notify_all();
    emit positionChanged();
}

void MoviePlayer::tick() {
    const double now = position();
    std::optional<Decoded> latest;
    {
        std::lock_guard lock(mutex_);
        // The last decoded frame due by now; a sought frame is due at once.
        while (!ahead_.empty() && ahead_.front().generation == generation_ && ahead_.front().time <= now + 0.5 / 24) {
            // While playing, later due frames replace earlier ones, so a slow view skips frames
            // rather than falling behind. While paused one frame is enough, and the rest stay
            // queued for play().
            latest = std::move(ahead_.front());
            ahead_.pop_front();
            if (!playing_)
                break;
        }
    }
    wake_.notify_all();
    if (latest)
        show(*latest);
    if (playing_) {
        emit positionChanged();
        if (now >= duration_) {
            // The base is pinned to the exact end, which is what makes the next play() start over.
            base_ = duration_;
            playing_ = false;
            timer_.stop();
            emit playingChanged();
        }
    }
}

void MoviePlayer::show(const Decoded &decoded) {
    frame_ = decoded.image;
    frameTime_ = decoded.time;
    emit frameChanged();
}

} // namespace veltrane
