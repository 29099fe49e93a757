# Shared by scripts/run and scripts/test: install what is missing, configure once, build.
# Sourced; expects to run from the repository root.

jobs=$(nproc 2>/dev/null || echo 2)
build_dir=${VELTRANE_BUILD_DIR:-build}

veltrane_build() {
  scripts/install-deps
  if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  cmake --build "$build_dir" --parallel "$jobs"
}
