#pragma once
// Stand-ins for what an export job draws with, so the session's rules can be tested without a GPU: a canvas
// that paints frames on the CPU and can be held at one frame until the test lets it go (the preview is the
// shared FakeRenderer).

#include "base/BeachFailure.hpp"
#include "platform/async/MainThread.hpp"
#include "platform/async/SharedCompletion.hpp"
#include "Veltrane/export/ExportSession.hpp"
#include "tests/support/FakeRenderer.hpp"

#include <fstream>
#include <memory>

namespace veltrane::testing {

// What the tests see of the canvases made by a session, shared with them.
struct CanvasLog {
    int made = 0, alive = 0, drawn = 0;
    std::vector<double> times;               // scene times asked for
    int holdAt = -1;                         // frame that waits for `release` (-1: none; PNG: 0)
    async::SharedCompletion<> release;
    bool holding = false;                    // a draw waits at holdAt now
    std::optional<std::string> refuse;       // the canvas cannot be made: this sentence
};

class FakeCanvas final : public ExportCanvas {
public:
    explicit FakeCanvas(std::shared_ptr<CanvasLog> log) : log_(std::move(log)) {
        ++log_->made;
        ++log_->alive;
    }
    ~FakeCanvas() override { --log_->alive; }

    static ExportCanvasFactory factory(std::shared_ptr<CanvasLog> log) {
        return [log](const SceneState &) -> std::unique_ptr<ExportCanvas> {
            if (log->refuse)
                throw BeachFailure(*log->refuse);
            return std::make_unique<FakeCanvas>(log);
        };
    }

    QCoro::Task<> writePNG(std::uint32_t, std::uint32_t, std::filesystem::path file, double time,
                           async::CancellationToken token) override {
        auto holding = hold(0, token);
        co_await holding;
        log_->times.push_back(time);
        std::ofstream(file) << "PNG";
    }
    QCoro::Task<> drawFrame(int, std::uint32_t width, std::uint32_t height, double time,
                            async::CancellationToken token) override {
        if (!frame_)
            frame_ = std::make_shared<std::vector<std::uint8_t>>(std::size_t(width) * height * 4, 200);
        width_ = width;
        auto holding = hold(started_++, token);
        co_await holding;
        log_->times.push_back(time);
        ++log_->drawn;
    }
    decltype(MovieFrame::pixels) readFrame(int) override {
        return [frame = frame_, width = width_] { return FramePixels{frame->data(), std::size_t(width) * 4}; };
    }

private:
    // Like the GPU, a draw always finishes in a later turn of the event loop.
    QCoro::Task<> hold(int frame, async::CancellationToken token) {
        co_await async::resumeOnMainThread();
        token.throwIfCancelled();
        if (frame != log_->holdAt)
            co_return;
        log_->holding = true;
        auto waiting = log_->release.wait(token);
        co_await waiting;
        log_->holding = false;
    }
    std::shared_ptr<CanvasLog> log_;
    int started_ = 0;                                   // draws asked for, the one being held included
    std::uint32_t width_ = 0;
    std::shared_ptr<std::vector<std::uint8_t>> frame_;  // every slot's pixels: all 200
};

// A save panel the test answers: it records how it was opened and whether it was brought forward, and
// deletes itself later once answered, as the real one does.
struct PanelLog {
    int opened = 0, raised = 0, closed = 0;
    SavePanel::Options options;
    std::vector<class FakeSavePanel *> open; // panels not answered yet, oldest first
};

class FakeSavePanel final : public SavePanel {
public:
    explicit FakeSavePanel(std::shared_ptr<PanelLog> log) : log_(std::move(log)) {}
    ~FakeSavePanel() override { std::erase(log_->open, this); }
    void open(Options options, Completion completion) override {
        ++log_->opened;
        log_->options = options;
        log_->open.push_back(this);
        completion_ = std::move(completion);
    }
    void bringToFront() override { ++log_->raised; }
    void close() override {
        ++log_->closed;
        answer(std::nullopt);
    }
    QWindow *window() const override { return nullptr; }
    // The user confirmed `chosen`, or cancelled with nothing.
    void answer(std::optional<std::filesystem::path> chosen) {
        std::erase(log_->open, this);
        if (auto completion = std::exchange(completion_, nullptr)) {
            deleteLater();
            completion(std::move(chosen));
        }
    }

private:
    std::shared_ptr<PanelLog> log_;
    Completion completion_;
};

} // namespace veltrane::testing
