#pragma once
// FFmpeg, loaded while a movie is written, checked or played instead of when the program starts: its
// libraries, with the codec libraries they bring, are about a hundred shared objects whose loading and
// relocation would otherwise delay every launch, and whose pages would stay with the desktop after an
// export. Inside platform/media only, included after the FFmpeg headers: each FFmpeg function the media
// code calls is redirected by name to the loaded table, so the calls read as plain FFmpeg. Whatever calls
// FFmpeg holds an `FFmpegUse` for as long as FFmpeg holds anything of it (contexts, threads); the first use
// loads the libraries, and they are unloaded when the last use ends. A library or function that is missing
// throws BeachFailure from the use's constructor (and the next use tries again).

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#define VELTRANE_FFMPEG_FUNCTIONS(X) \
    X(av_buffer_create) \
    X(av_find_best_stream) \
    X(av_frame_alloc) \
    X(av_frame_free) \
    X(av_frame_get_buffer) \
    X(av_frame_make_writable) \
    X(av_frame_unref) \
    X(av_free) \
    X(av_freep) \
    X(av_interleaved_write_frame) \
    X(av_log_set_level) \
    X(av_malloc) \
    X(av_opt_set) \
    X(av_opt_set_int) \
    X(av_packet_alloc) \
    X(av_packet_free) \
    X(av_packet_rescale_ts) \
    X(av_packet_unref) \
    X(av_read_frame) \
    X(av_seek_frame) \
    X(av_strerror) \
    X(av_write_trailer) \
    X(avcodec_alloc_context3) \
    X(avcodec_find_encoder_by_name) \
    X(avcodec_flush_buffers) \
    X(avcodec_free_context) \
    X(avcodec_open2) \
    X(avcodec_parameters_from_context) \
    X(avcodec_parameters_to_context) \
    X(avcodec_receive_frame) \
    X(avcodec_receive_packet) \
    X(avcodec_send_frame) \
    X(avcodec_send_packet) \
    X(avformat_alloc_output_context2) \
    X(avformat_close_input) \
    X(avformat_find_stream_info) \
    X(avformat_free_context) \
    X(avformat_new_stream) \
    X(avformat_open_input) \
    X(avformat_write_header) \
    X(avio_alloc_context) \
    X(avio_context_free) \
    X(avio_flush) \
    X(sws_alloc_context) \
    X(sws_freeContext) \
    X(sws_getCachedContext) \
    X(sws_getCoefficients) \
    X(sws_init_context) \
    X(sws_scale) \
    X(sws_scale_frame) \
    X(sws_setColorspaceDetails)

namespace veltrane::media {

struct FFmpeg {
#define VELTRANE_FFMPEG_FIELD(name) decltype(&::name) name = nullptr;
    VELTRANE_FFMPEG_FUNCTIONS(VELTRANE_FFMPEG_FIELD)
#undef VELTRANE_FFMPEG_FIELD
};

// Keeps the libraries loaded while it lives (any thread). Throws BeachFailure naming what is missing.
class FFmpegUse {
public:
    FFmpegUse();
    ~FFmpegUse();
    FFmpegUse(const FFmpegUse &) = delete;
    FFmpegUse &operator=(const FFmpegUse &) = delete;
};

// Whether the libraries are loaded now (tests).
bool ffmpegLoaded();

// The loaded libraries' functions (any thread, while an FFmpegUse lives).
const FFmpeg &ffmpeg();

} // namespace veltrane::media

#ifndef VELTRANE_FFMPEG_LOADER
#define av_buffer_create ::veltrane::media::ffmpeg().av_buffer_create
#define av_find_best_stream ::veltrane::media::ffmpeg().av_find_best_stream
#define av_frame_alloc ::veltrane::media::ffmpeg().av_frame_alloc
#define av_frame_free ::veltrane::media::ffmpeg().av_frame_free
#define av_frame_get_buffer ::veltrane::media::ffmpeg().av_frame_get_buffer
#define av_frame_make_writable ::veltrane::media::ffmpeg().av_frame_make_writable
#define av_frame_unref ::veltrane::media::ffmpeg().av_frame_unref
#define av_free ::veltrane::media::ffmpeg().av_free
#define av_freep ::veltrane::media::ffmpeg().av_freep
#define av_interleaved_write_frame ::veltrane::media::ffmpeg().av_interleaved_write_frame
#define av_log_set_level ::veltrane::media::ffmpeg().av_log_set_level
#define av_malloc ::veltrane::media::ffmpeg().av_malloc
#define av_opt_set ::veltrane::media::ffmpeg().av_opt_set
#define av_opt_set_int ::veltrane::media::ffmpeg().av_opt_set_int
#define av_packet_alloc ::veltrane::media::ffmpeg().av_packet_alloc
#define av_packet_free ::veltrane::media::ffmpeg().av_packet_free
#define av_packet_rescale_ts ::veltrane::media::ffmpeg().av_packet_rescale_ts
#define av_packet_unref ::veltrane::media::ffmpeg().av_packet_unref
#define av_read_frame ::veltrane::media::ffmpeg().av_read_frame
#define av_seek_frame ::veltrane::media::ffmpeg().av_seek_frame
#define av_strerror ::veltrane::media::ffmpeg().av_strerror
#define av_write_trailer ::veltrane::media::ffmpeg().av_write_trailer
#define avcodec_alloc_context3 ::veltrane::media::ffmpeg().avcodec_alloc_context3
#define avcodec_find_encoder_by_name ::veltrane::media::ffmpeg().avcodec_find_encoder_by_name
#define avcodec_flush_buffers ::veltrane::media::ffmpeg().avcodec_flush_buffers
#define avcodec_free_context ::veltrane::media::ffmpeg().avcodec_free_context
#define avcodec_open2 ::veltrane::media::ffmpeg().avcodec_open2
#define avcodec_parameters_from_context ::veltrane::media::ffmpeg().avcodec_parameters_from_context
#define avcodec_parameters_to_context ::veltrane::media::ffmpeg().avcodec_parameters_to_context
#define avcodec_receive_frame ::veltrane::media::ffmpeg().avcodec_receive_frame
#define avcodec_receive_packet ::veltrane::media::ffmpeg().avcodec_receive_packet
#define avcodec_send_frame ::veltrane::media::ffmpeg().avcodec_send_frame
#define avcodec_send_packet ::veltrane::media::ffmpeg().avcodec_send_packet
#define avformat_alloc_output_context2 ::veltrane::media::ffmpeg().avformat_alloc_output_context2
#define avformat_close_input ::veltrane::media::ffmpeg().avformat_close_input
#define avformat_find_stream_info ::veltrane::media::ffmpeg().avformat_find_stream_info
#define avformat_free_context ::veltrane::media::ffmpeg().avformat_free_context
#define avformat_new_stream ::veltrane::media::ffmpeg().avformat_new_stream
#define avformat_open_input ::veltrane::media::ffmpeg().avformat_open_input
#define avformat_write_header ::veltrane::media::ffmpeg().avformat_write_header
#define avio_alloc_context ::veltrane::media::ffmpeg().avio_alloc_context
#define avio_context_free ::veltrane::media::ffmpeg().avio_context_free
#define avio_flush ::veltrane::media::ffmpeg().avio_flush
#define sws_alloc_context ::veltrane::media::ffmpeg().sws_alloc_context
#define sws_freeContext ::veltrane::media::ffmpeg().sws_freeContext
#define sws_getCachedContext ::veltrane::media::ffmpeg().sws_getCachedContext
#define sws_getCoefficients ::veltrane::media::ffmpeg().sws_getCoefficients
#define sws_init_context ::veltrane::media::ffmpeg().sws_init_context
#define sws_scale ::veltrane::media::ffmpeg().sws_scale
#define sws_scale_frame ::veltrane::media::ffmpeg().sws_scale_frame
#define sws_setColorspaceDetails ::veltrane::media::ffmpeg().sws_setColorspaceDetails
#endif
