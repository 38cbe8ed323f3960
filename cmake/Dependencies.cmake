# Every library comes from Debian packages; scripts/setup-deps installs them.
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
# Update archives: tar and gzip read from memory, and Info.plist in its XML and binary forms.
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(LIBPLIST REQUIRED IMPORTED_TARGET libplist-2.0)
# Update signatures: minisign's Ed25519 and BLAKE2b.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# HTTP(S) to web services: the one client in util.
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(POCKETSPHINX REQUIRED IMPORTED_TARGET pocketsphinx sphinxbase)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(LIBPULSE REQUIRED IMPORTED_TARGET libpulse)
# The spell checker of vocabulary learning.
pkg_check_modules(HUNSPELL REQUIRED IMPORTED_TARGET hunspell)
# The X11 desktop: clipboard (XFixes), synthetic keys (XTest), idle time (XSync in Xext; the screen saver
# extension for the time since any input), raw keys (XInput2).
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xfixes xtst xext xi xscrnsaver)
# The embedded page bundle: compressed at build time, decompressed per request.
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
# Windows: GTK 3 with WebKitGTK web views (the 4.1 API, over libsoup 3).
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
if(BRINDOR_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(BRINDOR_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
