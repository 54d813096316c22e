#!/usr/bin/env bash
# Runs the screenshot program under Xvfb and checks that every PNG was
# written. Skipped (77) without xvfb-run, except under CI where it fails.
# usage: screenshots.sh PROGRAM OUTPUT_FOLDER
set -u
program=$1
out=$2
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "xvfb-run is not installed"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
rm -rf "$out"
# Leaks inside the X client libraries are not ours to report.
ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0 QT_QPA_PLATFORM=xcb \
  timeout 60 xvfb-run -a -s "-screen 0 1280x1024x24" "$program" "$out" || exit 1
for name in main_window main_window_signed_on tray_menu about_box splash_window dialog_163_create_profile \
    dialog_164_recover_profile dialog_101_log_in dialog_101_log_in_palette dialog_101_log_in_large_font \
    dialog_131_change_password dialog_160_choose_password \
    dialog_140_settings dialog_214_server_error dialog_142_registration_error dialog_161_diagnostic \
    dialog_141_security_setup dialog_145_initial_setup dialog_165_browser_profile dialog_165_browser_profile_ok \
    dialog_150_security_information dialog_166_submit_signed_form icon_frames splash_203; do
  [ -s "$out/$name.png" ] || { echo "missing $out/$name.png"; exit 1; }
done
echo "screenshots in $out"
