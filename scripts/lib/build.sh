# Shared by scripts/run and scripts/test: install what is missing, configure once, build.
# Sourced; expects to run from the repository root.

jobs=$(nproc 2>/dev/null || echo 2)
build_dir=${VELTRANE_BUILD_DIR:-build}

# veltrane_build [TARGET]: the whole build, or only TARGET (scripts/run builds VeltraneProgram).
# VELTRANE_CMAKE_OPTIONS (an array, may be unset) adds -D options to the configuration.
veltrane_build() {
  scripts/install-deps
  if [ ! -f "$build_dir/build.ninja" ] || [ -n "${VELTRANE_CMAKE_OPTIONS+set}" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${VELTRANE_CMAKE_OPTIONS[@]+"${VELTRANE_CMAKE_OPTIONS[@]}"}
  fi
  cmake --build "$build_dir" --parallel "$jobs" ${1:+--target "$1"}
}
