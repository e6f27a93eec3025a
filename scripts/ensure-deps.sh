#!/usr/bin/env bash
# Installs the build tools, libraries and script dependencies that a fresh
# Debian machine lacks (each package is named, with the reason, in README.md).
# Usage: scripts/ensure-deps.sh [--with-clang]
set -euo pipefail

need=()
# want PACKAGE FILE: the package is missing when FILE does not exist.
want() {
  [ -e "$2" ] || need+=("$1")
}
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v ninja >/dev/null 2>&1 || need+=(ninja-build)
command -v g++ >/dev/null 2>&1 || need+=(g++)
want libgtest-dev /usr/include/gtest/gtest.h
want libbenchmark-dev /usr/include/benchmark/benchmark.h
want libcli11-dev /usr/include/CLI/CLI.hpp
want libtomlplusplus-dev /usr/include/toml++/toml.h
want libmuparser-dev /usr/include/muParser.h
want liblapack-dev /usr/lib/x86_64-linux-gnu/pkgconfig/lapack-netlib.pc
want liblbfgsb-dev /usr/lib/x86_64-linux-gnu/liblbfgsb.a
want libgfortran-12-dev /usr/lib/gcc/x86_64-linux-gnu/12/libgfortran.so
want librandom123-dev /usr/include/Random123/philox.h
want libboost-dev /usr/include/boost/random/normal_distribution.hpp
want python3-matplotlib /usr/lib/python3/dist-packages/matplotlib/__init__.py
want python3-numpy /usr/lib/python3/dist-packages/numpy/__init__.py
want pybind11-dev /usr/include/pybind11/pybind11.h
want python3-dev /usr/bin/python3-config
want python3-pytest /usr/lib/python3/dist-packages/pytest/__init__.py
want python3-scipy /usr/lib/python3/dist-packages/scipy/__init__.py
command -v parallel >/dev/null 2>&1 || need+=(parallel)
if [ "${1:-}" = "--with-clang" ]; then
  command -v clang++ >/dev/null 2>&1 || need+=(clang)
  command -v clang-format >/dev/null 2>&1 || need+=(clang-format)
  want libclang-rt-14-dev /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a
fi

if [ ${#need[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${need[*]}"
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO=sudo
  else
    echo "fpmpc: missing packages (${need[*]}) and not root; install them first" >&2
    exit 1
  fi
else
  SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q "${need[@]}"
