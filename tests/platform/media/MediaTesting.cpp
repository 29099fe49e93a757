/*
 * Makes small MP4 files for the media tests and reads movies back into plain facts. readMovie
 * demuxes and decodes a whole file, keeping one RGB triple per video frame. writeForeignMovie sets
 * up FFmpeg's encoders and muxer itself and pushes its frames through writePackets, while
 * writeColourMovie feeds frames from solidFrame to MovieWriter. FFmpeg results passed to check,
 * and a writer that fails, end in a std::runtime_error.
 */
#include "tests/platform/media/MediaTesting.hpp"

#include "platform/media/MovieWriter.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswscale/swscale.h>
}

#include <stdexcept>
#include <thread>

namespace veltrane::testing {
namespace {

// FFmpeg reports errors as negative numbers, and success is not always 0: avformat_write_header
// may return 1. So a test for nonzero would throw on good results.
void check(int result, const char *what) {
    if (result < 0)
        throw std::runtime_error(std::string(what) + " failed: " + std::to_string(result));
}

// The lowest byte is the first character: 0x31637661 gives 0x61 'a', 0x76 'v', 0x63 'c', 0x31 '1',
// so "avc1".
std::string fourCC(std::uint32_t tag) {
    std::string text;
    for (int i = 0; i < 4; ++i)
        text += char((tag >> (8 * i)) & 0xff);
    return text;
}

// A frame may give no packet or several, since the encoder can hold frames back, hence the loop
// until it has nothing more to give. A null `frame` starts draining: the last call for a stream
// must pass it, or the packets still held would be missing from the file.
void writePackets(AVFormatContext *format, AVCodecContext *codec, AVStream *stream, AVFrame *frame) {
    check(avcodec_send_frame(codec, frame), "send frame");
    AVPacket *packet = av_packet_alloc();
    while (avcodec_receive_packet(codec, packet) == 0) {
        // The encoder counts in its own time base, but avformat_write_header may have picked
        // another for the stream. From 1/24 to 1/12288, for example, timestamp 24 becomes 12288;
        // both mean one second.
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // Takes over the packet's data and leaves the packet blank, so the next receive can reuse
        // it without an unref.
        check(av_interleaved_write_frame(format, packet), "write packet");
    }
    av_packet_free(&packet);
}

} // namespace

MovieFacts readMovie(const std::filesystem::path &file) {
    MovieFacts facts;
    AVFormatContext *format = nullptr;
    check(avformat_open_input(&format, file.c_str(), nullptr, nullptr), "open");
    check(avformat_find_stream_info(format, nullptr), "stream info");
    // The duration is counted in microseconds: 12000000 becomes 12.0.
    facts.seconds = double(format->duration) / AV_TIME_BASE;
    int video = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters *p = format->streams[i]->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_AUDIO)
            facts.audio = true;
        // Keeps the first video stream; the loop still runs on, because an audio stream may come
        // after it.
        if (p->codec_type == AVMEDIA_TYPE_VIDEO && video < 0)
            video = int(i);
    }
    if (video < 0)
        throw std::runtime_error("no video stream");
    const AVCodecParameters *p = format->streams[video]->codecpar;
    facts.videoCodec = avcodec_get_name(p->codec_id);
    facts.tag = fourCC(p->codec_tag);
    facts.width = p->width;
    facts.height = p->height;
    facts.primaries = p->color_primaries;
    facts.transfer = p->color_trc;
    facts.matrix = p->color_space;
    facts.range = p->color_range;

    const AVCodec *decoder = avcodec_find_decoder(p->codec_id);
    AVCodecContext *codec = avcodec_alloc_context3(decoder);
    check(avcodec_parameters_to_context(codec, p), "parameters");
    check(avcodec_open2(codec, decoder, nullptr), "open decoder");
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    // The centre pixel to RGB with the BT.709 limited-range matrix, worked out here by hand.
    auto take = [&] {
        // The decoder can hold frames back to put them in display order, so a packet may give none
        // or several. `take` therefore runs after each video packet and once more after draining.
        while (avcodec_receive_frame(codec, frame) == 0) {
            // Rounded down to even, so that half of x and y is the chroma sample for this luma
            // pixel. With 18 rows, 18 / 2 = 9 becomes 8 and the chroma row is 4.
            const int x = frame->width / 2 & ~1, y = frame->height / 2 & ~1;
            const double Y = frame->data[0][y * frame->linesize[0] + x];
            const double U = frame->data[1][(y / 2) * frame->linesize[1] + x / 2];
            const double V = frame->data[2][(y / 2) * frame->linesize[2] + x / 2];
            // Spreads luma 16 … 235 to 0 … 255 and chroma, centred on 128, to about ±127.5. White
            // is Y = 235, U = V = 128: l = 255 and cb = cr = 0, so all three channels are 255.
            const double l = (Y - 16) * 255.0 / 219.0, cb = (U - 128) * 255.0 / 224.0, cr = (V - 128) * 255.0 / 224.0;
            auto clamp = [](double v) { return int(std::lround(std::min(255.0, std::max(0.0, v)))); };
            facts.centres.push_back({clamp(l + 1.5748 * cr), clamp(l - 0.1873 * cb - 0.4681 * cr), clamp(l + 1.8556 * cb)});
            ++facts.frames;
        }
    };
    while (av_read_frame(format, packet) == 0) {
        if (packet->stream_index == video) {
            check(avcodec_send_packet(codec, packet), "send packet");
            take();
        }
        av_packet_unref(packet);
    }
    // A null packet starts draining; without it the last frames held by the decoder would be
    // missing from `frames` and `centres`.
    avcodec_send_packet(codec, nullptr);
    take();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return facts;
}

void writeForeignMovie(const std::filesystem::path &file, const std::string &videoCodec, bool audio) {
    AVFormatContext *format = nullptr;
    check(avformat_alloc_output_context2(&format, nullptr, "mp4", file.c_str()), "output");
    const AVCodec *videoEncoder = avcodec_find_encoder_by_name(videoCodec.c_str());
    AVStream *videoStream = avformat_new_stream(format, nullptr);
    AVCodecContext *video = avcodec_alloc_context3(videoEncoder);
    video->width = 16;
    video->height = 16;
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    video->time_base = {1, 24};
    // MP4 keeps the codec's setup data in the file header rather than in the packets. The flag has
    // to be set before avcodec_open2, which prepares that data for avcodec_parameters_from_context
    // to copy.
    video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(video, videoEncoder, nullptr), "open video");
    check(avcodec_parameters_from_context(videoStream->codecpar, video), "video parameters");
    videoStream->time_base = video->time_base;

    AVStream *audioStream = nullptr;
    AVCodecContext *sound = nullptr;
    if (audio) {
        const AVCodec *aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        audioStream = avformat_new_stream(format, nullptr);
        sound = avcodec_alloc_context3(aac);
        sound->sample_rate = 48000;
        sound->sample_fmt = AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&sound->ch_layout, 1);
        sound->time_base = {1, 48000};
        sound->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(sound, aac, nullptr), "open audio");
        check(avcodec_parameters_from_context(audioStream->codecpar, sound), "audio parameters");
        audioStream->time_base = sound->time_base;
    }
    check(avio_open(&format->pb, file.c_str(), AVIO_FLAG_WRITE), "avio");
    check(avformat_write_header(format, nullptr), "header");

    AVFrame *frame = av_frame_alloc();
    frame->format = video->pix_fmt;
    frame->width = 16;
    frame->height = 16;
    check(av_frame_get_buffer(frame, 0), "frame");
    for (int n = 0; n < 288; ++n) {
        // The encoder may still hold a reference to the buffer it was sent last; this gives the
        // frame its own buffer before the pixels are written again.
        check(av_frame_make_writable(frame), "writable");
        // Plane 0 is 16 × 16 luma, planes 1 and 2 are chroma at 8 × 8. Rows start `linesize`
        // apart, which can be more than their width. Chroma 128 means no colour, so the picture is
        // grey.
        for (int plane = 0; plane < 3; ++plane)
            for (int row = 0; row < (plane ? 8 : 16); ++row)
                std::fill_n(frame->data[plane] + row * frame->linesize[plane], plane ? 8 : 16, 128);
        // Counted in 1/24 s: 288 frames last 12 s, as long as the sound.
        frame->pts = n;
        writePackets(format, video, videoStream, frame);
    }
    writePackets(format, video, videoStream, nullptr);
    av_frame_free(&frame);

    if (audio) {
        AVFrame *samples = av_frame_alloc();
        samples->format = sound->sample_fmt;
        // The AAC encoder sets its frame size when it is opened, so this can't be filled in
        // earlier.
        samples->nb_samples = sound->frame_size;
        samples->sample_rate = 48000;
        check(av_channel_layout_copy(&samples->ch_layout, &sound->ch_layout), "layout");
        check(av_frame_get_buffer(samples, 0), "samples");
        // Whole encoder frames until 12 s are covered. At 1024 samples that takes 563 frames, the
        // last one running 512 samples past 576000.
        for (std::int64_t at = 0; at < 12 * 48000; at += sound->frame_size) {
            check(av_frame_make_writable(samples), "writable");
            std::fill_n(reinterpret_cast<float *>(samples->data[0]), sound->frame_size, 0.0f);
            samples->pts = at;
            writePackets(format, sound, audioStream, samples);
        }
        writePackets(format, sound, audioStream, nullptr);
        av_frame_free(&samples);
        avcodec_free_context(&sound);
    }
    // Writes the MP4 index, so both encoders must be drained before it and the file still open.
    check(av_write_trailer(format), "trailer");
    avio_closep(&format->pb);
    avcodec_free_context(&video);
    avformat_free_context(format);
}

MovieFrame solidFrame(std::int64_t index, int width, int height, std::array<std::uint8_t, 3> rgb) {
    // The padding makes a row longer than its pixels: 16 pixels take 76 bytes, not 64. A reader
    // that steps by width × 4 would show up as wrong colours.
    const std::size_t bytesPerRow = std::size_t(width) * 4 + 12;
    auto rows = std::make_shared<std::vector<std::uint8_t>>(bytesPerRow * std::size_t(height), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t *pixel = rows->data() + std::size_t(y) * bytesPerRow + std::size_t(x) * 4;
            pixel[0] = rgb[2], pixel[1] = rgb[1], pixel[2] = rgb[0], pixel[3] = 255;
        }
    // The function shares ownership of `rows`, so the pointer it returns stays valid as long as a
    // copy of the function is kept.
    return {index, [rows, bytesPerRow] { return FramePixels{rows->data(), bytesPerRow}; }};
}

void writeColourMovie(const std::filesystem::path &file, int frames, int width, int height,
                      const std::function<std::array<std::uint8_t, 3>(int frame)> &colourOf) {
    MovieWriter writer(file, {width, height, {}});
    auto wait = [&](auto done) {
        while (!done())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    for (int n = 0; n < frames; ++n) {
        // A writer that has stopped may not become ready again, so the wait also ends when writing
        // is over; append's result then tells which it was.
        wait([&] { return writer.ready() || !writer.writing(); });
        const bool queued = writer.append(solidFrame(n, width, height, colourOf(n)));
        if (!queued)
            throw std::runtime_error("movie writer: " + writer.error());
    }
    writer.finish();
    // writing() turns false after success and failure alike; completed() tells them apart.
    wait([&] { return !writer.writing(); });
    if (!writer.completed())
        throw std::runtime_error("movie writer: " + writer.error());
}

} // namespace veltrane::testing
