// The executable's entry. Each executable links one backend (shell::create_platform_backend):
// `tavrel` the window, `tavrel-host` the headless host.

#include "app/run.hpp"
#include "shell/backend.hpp"

int main() { tavrel::lib::process_main(tavrel::shell::create_platform_backend); }
