/*
 * Decodes the best audio stream of a file into one block of interleaved float stereo. Packets go
 * from the container to the decoder, and after each one every ready frame is taken out and passed
 * through the converter, which appends to the sound. At the end of the file the decoder is flushed
 * first and the resampler second, since the decoder's last frames still have to pass through the
 * resampler. The first error that is not a damaged packet drops everything decoded so far.
 */
#include "vortiq/platform/audio/audio.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <mutex>

namespace vortiq::platform::audio {

namespace {

std::string av_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

// FFmpeg's free functions take the address of a pointer and null it. In these deleters that
// touches only the parameter, which is enough because unique_ptr forgets its own copy.
struct FormatCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct ResamplerFreer {
  void operator()(SwrContext* s) const { swr_free(&s); }
};

// Converts decoded frames to interleaved float at kSampleRate; mono stays one channel until it is
// copied to both sides, so it plays at its own level rather than the mixer's -3 dB.
class Converter {
 public:
  // Builds the resampler on the first frame and again whenever the sample format, rate or channel
  // layout changes in mid-stream. The old one is drained before it is replaced, or the samples it
  // still holds would be lost at the seam.
  expected<void, Error> add(const AVFrame* frame, std::vector<float>& out) {
    if (!resampler_ || frame->format != in_format_ || frame->sample_rate != in_rate_ ||
        av_channel_layout_compare(&frame->ch_layout, &in_layout_) != 0) {
      if (resampler_) drain(out);
      VQ_TRY_VOID(make(frame));
    }
    return convert(frame->extended_data, frame->nb_samples, out);
  }

  // Null input with a count of 0 tells swr_convert to give out what it has buffered. An error here
  // is ignored and costs only that tail.
  void drain(std::vector<float>& out) {
    if (resampler_) (void)convert(nullptr, 0, out);
  }

  ~Converter() { av_channel_layout_uninit(&in_layout_); }

 private:
  expected<void, Error> make(const AVFrame* frame) {
    // The layout may own memory, so the old one is released before it is overwritten; the
    // destructor does the same for the last.
    av_channel_layout_uninit(&in_layout_);
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC ||
        frame->ch_layout.order == AV_CHANNEL_ORDER_CUSTOM) {
      // An unspecified or custom order is replaced by FFmpeg's default layout for the same number
      // of channels: six channels are taken as 5.1.
      av_channel_layout_default(&in_layout_, frame->ch_layout.nb_channels);
    } else if (av_channel_layout_copy(&in_layout_, &frame->ch_layout) < 0) {
      return unexpected(Error{"unsupported channel layout"});
    }
    in_format_ = frame->format;
    in_rate_ = frame->sample_rate;
    // Mono in gives mono out, which convert() then doubles; two or more channels are mixed to
    // stereo by the resampler.
    out_channels_ = in_layout_.nb_channels == 1 ? 1 : kChannels;
    AVChannelLayout out_layout{};
    av_channel_layout_default(&out_layout, out_channels_);
    SwrContext* made = nullptr;
    int code = swr_alloc_set_opts2(&made, &out_layout, AV_SAMPLE_FMT_FLT, kSampleRate, &in_layout_,
                                   static_cast<AVSampleFormat>(in_format_), in_rate_, 0, nullptr);
    // Owned before the code is checked, so a failing swr_init still frees it.
    resampler_.reset(made);
    if (code >= 0) code = swr_init(made);
    if (code < 0) return unexpected(Error{av_text(code)});
    return {};
  }

  expected<void, Error> convert(const uint8_t* const* input, int in_samples, std::vector<float>& out) {
    // An upper bound that includes samples held back from earlier calls. swr_convert may make
    // fewer, so only the `made` frames are copied below; at 24000 Hz in, 1024 samples become about
    // 2048.
    const int room = swr_get_out_samples(resampler_.get(), in_samples);
    if (room <= 0) return {};
    buffer_.resize(static_cast<std::size_t>(room) * out_channels_);
    auto* target = reinterpret_cast<uint8_t*>(buffer_.data());
    const int made =
        swr_convert(resampler_.get(), &target, room, const_cast<const uint8_t**>(input), in_samples);
    if (made < 0) return unexpected(Error{av_text(made)});
    for (int i = 0; i < made; ++i) {
      if (out_channels_ == 1) {
        // The one mono sample is inserted kChannels times: 0.5 becomes the pair 0.5, 0.5.
        out.insert(out.end(), kChannels, buffer_[i]);
      } else {
        out.insert(out.end(), buffer_.begin() + i * kChannels, buffer_.begin() + (i + 1) * kChannels);
      }
    }
    return {};
  }

  std::unique_ptr<SwrContext, ResamplerFreer> resampler_;
  int in_format_ = -1;
  int in_rate_ = 0;
  AVChannelLayout in_layout_{};
  int out_channels_ = kChannels;
  std::vector<float> buffer_;
};

}  // namespace

expected<Sound, Error> decode_file(const std::filesystem::path& path, std::stop_token stop) {
  static std::once_flag quiet;
  // Failures come back as values; FFmpeg's own lines on standard error would only repeat them.
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });

  AVFormatContext* opened = nullptr;
  if (int code = avformat_open_input(&opened, path.c_str(), nullptr, nullptr); code < 0) {
    return unexpected(Error{av_text(code)});
  }
  // Ownership starts only after a successful open; on failure avformat_open_input leaves nothing
  // to close.
  std::unique_ptr<AVFormatContext, FormatCloser> format(opened);
  if (int code = avformat_find_stream_info(format.get(), nullptr); code < 0)
    return unexpected(Error{av_text(code)});
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (stream < 0) return unexpected(Error{av_text(stream)});
  std::unique_ptr<AVCodecContext, CodecFreer> decoder(avcodec_alloc_context3(codec));
  if (!decoder) return unexpected(Error{av_text(AVERROR(ENOMEM))});
  if (int code = avcodec_parameters_to_context(decoder.get(), format->streams[stream]->codecpar); code < 0) {
    return unexpected(Error{av_text(code)});
  }
  if (int code = avcodec_open2(decoder.get(), codec, nullptr); code < 0)
    return unexpected(Error{av_text(code)});

  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  if (!packet || !frame) return unexpected(Error{av_text(AVERROR(ENOMEM))});
  Converter converter;
  Sound sound;

  // Empties the decoder. One packet can hold several frames or none, so it loops until the decoder
  // asks for more input (EAGAIN) or, after the flush, reports its end.
  auto receive = [&]() -> expected<void, Error> {
    for (;;) {
      const int code = avcodec_receive_frame(decoder.get(), frame.get());
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return {};
      if (code < 0) return unexpected(Error{av_text(code)});
      auto added = converter.add(frame.get(), sound.samples);
      av_frame_unref(frame.get());
      if (!added) return added;
    }
  };

  for (;;) {
    // Checked once per packet, so a stop takes effect between packets and not while the file is
    // being opened or probed.
    if (stop.stop_requested()) return unexpected(Error{"stopped"});
    const int read = av_read_frame(format.get(), packet.get());
    if (read == AVERROR_EOF) break;
    if (read < 0) return unexpected(Error{av_text(read)});
    if (packet->stream_index == stream) {
      const int sent = avcodec_send_packet(decoder.get(), packet.get());
      // av_read_frame hands over a new reference each time, so the packet is released on both
      // branches before the next read.
      av_packet_unref(packet.get());
      // A damaged packet is skipped, as players do; the rest of the sound still plays.
      if (sent < 0 && sent != AVERROR_INVALIDDATA) return unexpected(Error{av_text(sent)});
      VQ_TRY_VOID(receive());
    } else {
      av_packet_unref(packet.get());
    }
  }
  // A null packet starts the flush: the decoder gives out the frames it held back, then
  // AVERROR_EOF, which ends receive().
  avcodec_send_packet(decoder.get(), nullptr);
  VQ_TRY_VOID(receive());
  converter.drain(sound.samples);
  return sound;
}

}  // namespace vortiq::platform::audio
