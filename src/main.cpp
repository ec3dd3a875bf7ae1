// The executable's entry. Each executable links one backend (shell::create_platform_backend):
// `tavrel` the window, `tavrel-host` the headless host.

#include "lib/run.hpp"

int main() { tavrel::lib::process_main(); }
