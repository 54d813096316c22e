# Shared by scripts/format.sh and scripts/check-format.sh (sourced, not run).

# The clang-format the style was written for (Debian 12's is version 14);
# fails when none is installed.
clang_format() {
  local candidate
  for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null; then
      command -v "$candidate"
      return 0
    fi
  done
  echo "clang-format is not installed (apt-get install clang-format)" >&2
  return 1
}

# The tracked C++ sources and headers, NUL-separated, from the top of the tree.
format_files() {
  git -C "$top" ls-files -z -- '*.h' '*.cpp'
}
