/*
 * Turns BGRA frames into an H.264 MP4 through a bounded queue and one encoder thread. The
 * constructor opens the file, configures encoder, converter and muxer, writes the header, and only
 * then starts the thread that takes over the FFmpeg state. Each queued frame is converted,
 * encoded, and its ready packets are muxed through callbacks that write to the file descriptor.
 * Finishing lets the queue run empty before the encoder is flushed and the trailer written, while
 * cancelling drops the queue and skips the trailer. The mutex guards the queue, slot count, flags
 * and error text, and is not held during encoding.
 */
#include "platform/media/MovieWriter.hpp"

#include "base/BeachFailure.hpp"
#include "platform/bundle/FileDescriptor.hpp"
#include "platform/media/MediaError.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}
#include "platform/media/FFmpeg.hpp"

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace veltrane {
namespace {

constexpr const char *configureFailed = "Could not configure the video encoder.";
constexpr const char *startFailed = "Could not start the video encoder.";
constexpr const char *poolFailed = "Could not allocate the video frame pool.";
constexpr int ioBufferSize = 1 << 16;

} // namespace

std::int64_t movieBitRate(int width, int height) {
    // Widened to 64 bits before multiplying, so large sizes do not overflow an int. 1920 × 1080
    // gives 8,294,400; 400 × 400 would give 640,000 and is raised to 900,000.
    return std::max<std::int64_t>(4 * std::int64_t(width) * height, 900'000);
}

// Everything FFmpeg holds for one movie. Touched by the constructor, then only by the encoder thread,
// then by the destructor after the thread has ended.
struct MovieWriter::Encoder {
    media::FFmpegUse use; // first: outlives everything below
    MovieSettings settings;
    FileDescriptor file;
    AVFormatContext *format = nullptr;
    AVIOContext *io = nullptr;
    AVCodecContext *codec = nullptr;
    AVStream *stream = nullptr;
    SwsContext *scaler = nullptr;
    AVFrame *frame = nullptr;
    AVFrame *source = nullptr; // the caller's rows while one frame is converted
    std::vector<std::uint8_t> padded; // a copy of rows that lack room after them
    AVPacket *packet = nullptr;

    ~Encoder() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        av_frame_free(&source);
        sws_freeContext(scaler);
        avcodec_free_context(&codec);
        // The buffer is freed through the context because FFmpeg may have replaced the one it was
        // given. avformat_free_context does not free a custom I/O context, so both are released
        // here.
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        avformat_free_context(format);
    }

    // FFmpeg's write callback. write() may take fewer bytes than asked or be interrupted by a
    // signal, so it loops until the whole block is out; a shorter count is not passed on.
    static int writeBytes(void *opaque, std::uint8_t *bytes, int size) {
        auto *self = static_cast<Encoder *>(opaque);
        int left = size;
        while (left > 0) {
            const ssize_t written = ::write(self->file.get(), bytes, std::size_t(left));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return AVERROR(errno);
            }
            bytes += written;
            left -= int(written);
        }
        return size;
    }

    // FFmpeg's seek callback, which the MP4 muxer needs to go back and fill in sizes. AVSEEK_SIZE
    // asks for the file's length without moving, and AVSEEK_FORCE is masked out because lseek does
    // not know it.
    static std::int64_t seekBytes(void *opaque, std::int64_t offset, int whence) {
        auto *self = static_cast<Encoder *>(opaque);
        if (whence & AVSEEK_SIZE) {
            struct stat info {};
            return fstat(self->file.get(), &info) == 0 ? std::int64_t(info.st_size) : AVERROR(errno);
        }
        const off_t at = lseek(self->file.get(), off_t(offset), whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : std::int64_t(at);
    }

    // Sends every packet the encoder has ready to the muxer. An empty text when all went well.
    std::string drainPackets() {
        for (;;) {
            int result = avcodec_receive_packet(codec, packet);
            // EAGAIN means the encoder wants more input, EOF that it is fully flushed; neither is
            // an error.
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return {};
            if (result < 0)
                return mediaErrorText(result);
            // One tick of the codec's 1/24 s time base, so it must be set before the rescale. The
            // muxer may have chosen a finer base in the header: at 1/12288, one frame becomes 512
            // ticks.
            packet->duration = 1;
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            result = av_interleaved_write_frame(format, packet);
            av_packet_unref(packet);
            if (result < 0)
                return mediaErrorText(result);
        }
    }

    std::string encode(const MovieFrame &movieFrame) {
        if (settings.encoderFault) {
            if (const int fault = settings.encoderFault(movieFrame.index); fault != 0)
                return mediaErrorText(fault);
        }
        const FramePixels pixels = movieFrame.pixels();
        // The stride must hold a full row of four-byte pixels and fit the int that FFmpeg uses for
        // line sizes.
        if (!pixels.bgra || pixels.bytesPerRow < std::size_t(settings.width) * 4 || pixels.bytesPerRow > INT_MAX)
            return configureFailed;
        // The encoder may still hold a reference to the previous picture; this gives the frame a
        // buffer of its own in that case, so the conversion does not overwrite it.
        if (const int result = av_frame_make_writable(frame); result < 0)
            return mediaErrorText(result);
        // The caller's rows as a frame of borrowed memory, so the conversion reads them where they are
        // (a frame without a buffer of its own would be copied first), unless the converter's reads past
        // the last row would leave them: a page that is not mapped after them ends the process.
        const std::size_t bytes = pixels.bytesPerRow * std::size_t(settings.height);
        const std::uint8_t *rows = pixels.bgra;
        if (pixels.readable < bytes + framePixelsPadding) {
            padded.resize(bytes + framePixelsPadding);
            // Stops at the last row's final pixel, as the memory may end there. With width 100,
            // stride 512 and 10 rows, 5,008 of the 5,120 bytes are copied.
            std::memcpy(padded.data(), pixels.bgra, bytes - (pixels.bytesPerRow - std::size_t(settings.width) * 4));
            rows = padded.data();
        }
        // The free callback does nothing because the memory belongs to the caller or to `padded`;
        // the buffer reference only lends it to FFmpeg.
        source->buf[0] = av_buffer_create(const_cast<std::uint8_t *>(rows), bytes,
                                          [](void *, std::uint8_t *) {}, nullptr, AV_BUFFER_FLAG_READONLY);
        if (!source->buf[0])
            return poolFailed;
        source->format = AV_PIX_FMT_BGRA;
        source->width = settings.width;
        source->height = settings.height;
        source->data[0] = source->buf[0]->data;
        source->linesize[0] = int(pixels.bytesPerRow);
        const int converted = sws_scale_frame(scaler, frame, source);
        // Gives up the borrowed rows before the result is examined, so a failed conversion does
        // not leave `source` pointing at them.
        av_frame_unref(source);
        if (converted < 0)
            return mediaErrorText(converted);
        frame->pts = movieFrame.index;
        if (const int result = avcodec_send_frame(codec, frame); result < 0)
            return mediaErrorText(result);
        return drainPackets();
    }

    // The order matters: the null frame makes the encoder release delayed pictures, their packets
    // must be muxed before the trailer, and the buffered bytes must reach the file before it is
    // closed.
    std::string finish() {
        if (const int result = avcodec_send_frame(codec, nullptr); result < 0)
            return mediaErrorText(result);
        if (std::string error = drainPackets(); !error.empty())
            return error;
        if (const int result = av_write_trailer(format); result < 0)
            return mediaErrorText(result);
        avio_flush(io);
        // Write errors met while flushing are kept in the I/O context, as avio_flush returns
        // nothing.
        if (io->error < 0)
            return mediaErrorText(io->error);
        // Closed here rather than left to the destructor, so that an error from the close reaches
        // the caller and the movie does not count as completed.
        if (file.close() != 0)
            return std::strerror(errno);
        return {};
    }
};

MovieWriter::MovieWriter(const std::filesystem::path &path, MovieSettings settings)
    : encoder_(std::make_unique<Encoder>()) {
    // FFmpeg's notes (x264's settings banner) stay out of the log; its errors come back as results.
    av_log_set_level(AV_LOG_ERROR);
    Encoder &e = *encoder_;
    e.settings = std::move(settings);
    const int width = e.settings.width, height = e.settings.height;
    e.file = FileDescriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (e.file.get() < 0)
        throw BeachFailure(std::strerror(errno));

    const AVCodec *h264 = avcodec_find_encoder_by_name("libx264");
    // 4:2:0 stores one chroma sample per 2 × 2 pixels, hence the even sizes. The checks run left
    // to right, and what was already allocated is freed by the Encoder's destructor when this
    // throws.
    if (width < 2 || height < 2 || width % 2 || height % 2 || !h264 ||
        avformat_alloc_output_context2(&e.format, nullptr, "mp4", nullptr) < 0 || !e.format ||
        !(e.stream = avformat_new_stream(e.format, nullptr)) || !(e.codec = avcodec_alloc_context3(h264)))
        throw BeachFailure(configureFailed);
    AVCodecContext &c = *e.codec;
    c.width = width;
    c.height = height;
    c.pix_fmt = AV_PIX_FMT_YUV420P;
    c.time_base = {1, framesPerSecond};
    c.framerate = {framesPerSecond, 1};
    c.gop_size = keyframeInterval;
    c.bit_rate = movieBitRate(width, height);
    c.color_primaries = AVCOL_PRI_BT709;
    c.color_trc = AVCOL_TRC_BT709;
    c.colorspace = AVCOL_SPC_BT709;
    c.color_range = AVCOL_RANGE_MPEG;
    // MP4 keeps the H.264 parameter sets in its header, not in the stream. This flag and the
    // preset take effect only if set before avcodec_open2, and the parameters are copied after it
    // because opening creates that header data.
    if (e.format->oformat->flags & AVFMT_GLOBALHEADER)
        c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(c.priv_data, "preset", "veryfast", 0);
    if (avcodec_open2(e.codec, h264, nullptr) < 0 || avcodec_parameters_from_context(e.stream->codecpar, e.codec) < 0)
        throw BeachFailure(configureFailed);
    e.stream->time_base = c.time_base;
    e.stream->avg_frame_rate = c.framerate;

    // RGB in full range to BT.709 limited range; swscale's default matrix would be BT.601. The conversion
    // runs in bands on one thread per core the process may use; the bands come out byte for byte as one
    // pass would.
    e.scaler = sws_alloc_context();
    e.frame = av_frame_alloc();
    e.source = av_frame_alloc();
    e.packet = av_packet_alloc();
    if (!e.scaler || !e.frame || !e.source || !e.packet)
        throw BeachFailure(poolFailed);
    av_opt_set_int(e.scaler, "srcw", width, 0);
    av_opt_set_int(e.scaler, "srch", height, 0);
    av_opt_set_int(e.scaler, "src_format", AV_PIX_FMT_BGRA, 0);
    av_opt_set_int(e.scaler, "dstw", width, 0);
    av_opt_set_int(e.scaler, "dsth", height, 0);
    av_opt_set_int(e.scaler, "dst_format", AV_PIX_FMT_YUV420P, 0);
    av_opt_set_int(e.scaler, "sws_flags", SWS_BILINEAR | SWS_ACCURATE_RND, 0);
    av_opt_set_int(e.scaler, "threads", 0, 0); // as many as the cores this process may use
    if (sws_init_context(e.scaler, nullptr, nullptr) < 0)
        throw BeachFailure(poolFailed);
    const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // The 1 marks the RGB source as full range and the 0 the output as limited range. The colour
    // tags on the codec describe this conversion, so the two must change together.
    sws_setColorspaceDetails(e.scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    e.frame->format = AV_PIX_FMT_YUV420P;
    e.frame->width = width;
    e.frame->height = height;
    e.frame->color_primaries = AVCOL_PRI_BT709;
    e.frame->color_trc = AVCOL_TRC_BT709;
    e.frame->colorspace = AVCOL_SPC_BT709;
    e.frame->color_range = AVCOL_RANGE_MPEG;
    // Format, width and height must be set before this call, which sizes the planes from them.
    if (av_frame_get_buffer(e.frame, 0) < 0)
        throw BeachFailure(poolFailed);

    auto *buffer = static_cast<std::uint8_t *>(av_malloc(ioBufferSize));
    // On success the I/O context takes over the buffer; on failure it is still ours to free. The
    // callbacks receive the Encoder's address, which stays fixed because it lives on the heap.
    e.io = buffer ? avio_alloc_context(buffer, ioBufferSize, 1, &e, nullptr, &Encoder::writeBytes, &Encoder::seekBytes)
                  : nullptr;
    if (!e.io) {
        av_free(buffer);
        throw BeachFailure(startFailed);
    }
    e.format->pb = e.io;
    if (const int result = avformat_write_header(e.format, nullptr); result < 0) {
        const std::string text = mediaErrorText(result);
        throw BeachFailure(text.empty() ? startFailed : text);
    }
    try {
        // Last step of the setup: the header has been written on the calling thread, and from here
        // the encoder thread alone uses the Encoder until it is joined.
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error &) {
        throw BeachFailure(startFailed);
    }
}

void MovieWriter::loadLibraries() { media::ffmpeg(); }

MovieWriter::~MovieWriter() {
    // Cancels even after finish(), so a caller who wants the whole movie must wait for completed()
    // or an error before destroying the writer.
    cancel();
    if (thread_.joinable())
        thread_.join();
}

bool MovieWriter::ready() const {
    std::lock_guard lock(mutex_);
    return !stopped_ && !finishing_ && !cancelled_ && busy_ < frameSlots;
}

bool MovieWriter::writing() const {
    // Stays true after finish() while the remaining frames and the trailer are written.
    std::lock_guard lock(mutex_);
    return !stopped_ && !cancelled_;
}

bool MovieWriter::completed() const {
    std::lock_guard lock(mutex_);
    return completed_;
}

std::string MovieWriter::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

bool MovieWriter::append(MovieFrame frame) {
    {
        std::lock_guard lock(mutex_);
        // Tested again under the lock, because the encoder may have stopped since ready() was
        // asked. With three slots, one frame can be encoding while two wait.
        if (stopped_ || finishing_ || cancelled_ || busy_ >= frameSlots)
            return false;
        queue_.push_back(std::move(frame));
        ++busy_;
    }
    wake_.notify_one();
    return true;
}

void MovieWriter::finish() {
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_one();
}

void MovieWriter::cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        // The dropped frames release what they hold here, on the calling thread. Their slots are
        // not given back, which has no effect since a cancelled writer accepts nothing more.
        queue_.clear();
    }
    wake_.notify_one();
}

void MovieWriter::fail(const std::string &message) {
    std::lock_guard lock(mutex_);
    if (error_.empty())
        error_ = message;
}

void MovieWriter::run() {
    for (;;) {
        MovieFrame frame;
        bool drain = false;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return cancelled_ || !queue_.empty() || finishing_; });
            // Tested before the queue, so cancelling wins over pending frames and over a requested
            // finish.
            if (cancelled_)
                break;
            // An empty queue at this point means finish() was called; frames queued earlier are
            // therefore encoded before the drain.
            if (queue_.empty()) {
                drain = true;
            } else {
                frame = std::move(queue_.front());
                queue_.pop_front();
            }
        }
        std::string error;
        // Runs unlocked so the owner can queue frames meanwhile. An exception from the frame's
        // `pixels` is caught here, as one escaping the thread would end the process.
        try {
            error = drain ? encoder_->finish() : encoder_->encode(frame);
        } catch (const std::exception &failure) {
            error = failure.what();
        }
        frame = {}; // what the reader holds (a GPU texture) goes with the frame
        if (!error.empty()) {
            fail(error);
            break;
        }
        std::lock_guard lock(mutex_);
        if (drain) {
            completed_ = true;
            break;
        }
        // Lowered only after the frame has been released, so a free slot means its resources are
        // free too.
        --busy_;
    }
    // The loop's own lock has gone out of scope by now, so this does not deadlock. Set last, after
    // the error or completion is recorded: once writing() turns false, the outcome is settled.
    std::lock_guard lock(mutex_);
    stopped_ = true;
}

} // namespace veltrane
