# The PulseAudio API (also served by PipeWire): the audio sessions the ringing detector reads.
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
target_link_libraries(tavrel_core PUBLIC PkgConfig::PULSE)
