// What this build checks at run time.
#pragma once

// True in a build with AddressSanitizer (KX_SANITIZE): memory is checked for
// leaks at exit, and blocks carry red zones and a quarantine.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif
