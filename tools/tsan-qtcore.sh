#!/bin/bash
# Builds the distribution's own QtCore again with ThreadSanitizer, so that the thread
# checker sees the order Qt's event queue, mutexes and threads give (queued signals,
# invokeMethod, QThread start and end). Only QtCore is rebuilt: the other Qt libraries
# load it in place of the installed one through LD_LIBRARY_PATH.
#
#   tools/tsan-qtcore.sh [FOLDER]        (default: ~/.cache/veltras/qtcore-tsan)
#
# The source is the one of the installed libqt6core6 package, fetched with apt-get source
# (so the archive's signatures are checked), with the distribution's patches applied, and
# configured with its features for QtCore. Prints the library folder at the end:
#
#   VELTRAS_BUILD=build-tsan VELTRAS_CMAKE_ARGS="-DVELTRAS_SANITIZE=thread -DVELTRAS_TSAN_QTCORE=<that folder>" \
#       ./test.sh -R 'devicelink|firmwarelink|monitoring'
#
# About 20 minutes on two cores. Needs root for the build packages it lacks.
set -euo pipefail

dir=${1:-$HOME/.cache/veltras/qtcore-tsan}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

version=$(dpkg-query -W -f='${Version}' libqt6core6)
upstream=${version%%+*}
echo "QtCore $version"

need=()
for p in dpkg-dev ninja-build cmake libglib2.0-dev libicu-dev libpcre2-dev libdouble-conversion-dev \
         zlib1g-dev libb2-dev libzstd-dev; do
    dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}"
fi

# A private source list: the machine's own apt configuration is left as it is.
src="$dir/src"
if [ ! -d "$src/qtbase-everywhere-src-$upstream" ]; then
    apt="$dir/apt"
    mkdir -p "$apt/lists/partial" "$src"
    sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$apt/sources.sources"
    opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt" -o "Dir::State::Lists=$apt/lists"
          -o "Debug::NoLocking=1")
    apt-get "${opts[@]}" update -q
    (cd "$src" && apt-get "${opts[@]}" source -q --download-only "qt6-base=$version")
    # Unpacking applies the distribution's patches.
    (cd "$src" && dpkg-source -x qt6-base_*.dsc "qtbase-everywhere-src-$upstream" >/dev/null)
fi

# forkfd_pidfd off: QProcess then starts its children with fork(), which the thread
# checker follows, not with a clone that runs the child on the parent's memory.
build="$dir/build"
if [ ! -f "$build/build.ninja" ]; then
    mkdir -p "$build"
    cmake -S "$src/qtbase-everywhere-src-$upstream" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX=/usr -DINSTALL_LIBDIR=lib/x86_64-linux-gnu -DFEATURE_sanitize_thread=ON \
        -DFEATURE_gui=OFF -DFEATURE_widgets=OFF -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_testlib=OFF \
        -DFEATURE_dbus=OFF -DFEATURE_mimetype_database=OFF -DFEATURE_glib=ON -DFEATURE_icu=ON \
        -DFEATURE_pcre2=ON -DFEATURE_system_pcre2=ON -DFEATURE_doubleconversion=ON \
        -DFEATURE_system_doubleconversion=ON -DFEATURE_zlib=ON -DFEATURE_system_zlib=ON -DFEATURE_system_libb2=ON \
        -DFEATURE_rpath=OFF -DFEATURE_relocatable=OFF -DFEATURE_forkfd_pidfd=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF >"$build/configure.log"
fi
ninja -C "$build" -j"$(nproc)" Core
dirname "$(find "$build/lib" -name libQt6Core.so.6 | head -1)"
