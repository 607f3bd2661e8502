// The audio library behind qv_stream::audio_out: SDL's audio subsystem, brought up for
// each listing or test and shut down afterwards so a device plugged in meanwhile shows.
// [X] output device names, the default output, float stereo playback by callback
// [X] stream errors: SDL reports none, so a device that reads as stopped while playing is
//     reported through the error callback (open errors are returned).
// Thread-safe: one audio operation at a time in the process, serialised here.
#pragma once

#include <memory>

#include "qv_stream/audio_out.hpp"

namespace qv_launcher {

std::unique_ptr<qv_stream::audio_out::Backend> sdl_audio_backend();

}  // namespace qv_launcher
