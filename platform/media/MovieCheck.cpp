/*
 * Opens a movie with FFmpeg and holds its container data against the given rules. Failures to open
 * or probe it surface as BeachFailure, worded by the same error-text function the other media
 * classes use. A readable movie that breaks a rule gives FileReadCorruptFile instead.
 */
#include "platform/media/MovieCheck.hpp"

#include "base/BeachFailure.hpp"
#include "platform/media/MediaError.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}
#include "platform/media/FFmpeg.hpp"

#include <memory>

namespace veltrane {

std::string mediaErrorText(int code) {
    const media::FFmpegUse use;
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // A code unknown to FFmpeg also returns a negative result, so -12345 becomes "Unknown media
    // error -12345."
    if (av_strerror(code, text, sizeof text) < 0 || !*text)
        return "Unknown media error " + std::to_string(code) + ".";
    return text;
}

void checkMovie(const std::filesystem::path &file, MovieRules rules) {
    const media::FFmpegUse use; // first: outlives the opened file
    AVFormatContext *opened = nullptr;
    if (const int result = avformat_open_input(&opened, file.c_str(), nullptr, nullptr); result < 0)
        throw BeachFailure(mediaErrorText(result));
    // Created only after a successful open, since a failed avformat_open_input frees the context
    // itself.
    const std::unique_ptr<AVFormatContext *, void (*)(AVFormatContext **)> closer(&opened, avformat_close_input);
    if (const int result = avformat_find_stream_info(opened, nullptr); result < 0)
        throw BeachFailure(mediaErrorText(result));

    // The container counts in AV_TIME_BASE units: 12,000,000 gives 12.0. An unknown duration
    // becomes -1, below the default minimum.
    const double seconds = opened->duration == AV_NOPTS_VALUE ? -1 : double(opened->duration) / AV_TIME_BASE;
    const AVStream *firstVideo = nullptr;
    bool audio = false;
    for (unsigned i = 0; i < opened->nb_streams; ++i) {
        const AVCodecParameters *parameters = opened->streams[i]->codecpar;
        if (parameters->codec_type == AVMEDIA_TYPE_AUDIO)
            audio = true;
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO && !firstVideo)
            firstVideo = opened->streams[i];
    }
    const bool avc1 = firstVideo && firstVideo->codecpar->codec_id == AV_CODEC_ID_H264 &&
                      firstVideo->codecpar->codec_tag == MKTAG('a', 'v', 'c', '1');
    if (!(seconds >= rules.shortest && seconds <= rules.longest) || audio || !avc1)
        throw FileReadCorruptFile();
}

} // namespace veltrane
