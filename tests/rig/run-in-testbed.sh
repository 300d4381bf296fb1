#!/bin/sh
# Runs a test program with the umockdev library preloaded, so that its test
# beds stand in for the machine's device registry and /dev. The preloaded
# library comes before the sanitizer runtime; the sanitizer's check of that
# order would abort the program, so it is turned off.
ASAN_OPTIONS="verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export ASAN_OPTIONS
exec umockdev-wrapper "$@"
