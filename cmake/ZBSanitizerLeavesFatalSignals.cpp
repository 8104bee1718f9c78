// Linked only into sanitizer builds of programs whose crashes the client library reports (see
// zb_leave_fatal_signals_to_client): AddressSanitizer reads these defaults at start-up, before ASAN_OPTIONS, which
// can still change them.
extern "C" __attribute__((visibility("default"))) const char *__asan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0";
}
