#!/bin/bash
# Builds the goggles module for the kernel that Debian's armhf armmp metapackage names today.
#
#   vm/module/build.sh OUT_DIR
#
# OUT_DIR/debs (or $PVM_DEBS) caches the header packages, OUT_DIR/headers-<abi> holds them
# unpacked, OUT_DIR/src is the build directory. On success OUT_DIR holds pelian_goggles.ko and
# kernel-abi (for example "6.1.0-58": the image to boot is linux-image-<abi>-armmp:armhf) and
# nothing is printed; the build's output is in OUT_DIR/build.log. On failure one line on
# standard error says what failed, and the status is 1.
#
# Needs: armhf in dpkg's architectures with apt's lists updated, linux-kbuild-6.1 (the host's
# kbuild tools) and gcc-arm-linux-gnueabihf. The armhf header packages are only downloaded and
# unpacked here, never installed: installing them would remove the host's compilers.
set -euo pipefail

die() {
    echo "vm/module/build.sh: $*" >&2
    exit 1
}

[[ $# -eq 1 ]] || die "usage: vm/module/build.sh OUT_DIR"
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
debs=${PVM_DEBS:-$out/debs}
mkdir -p "$debs"

# The metapackage depends on the image of the current ABI, e.g. linux-image-6.1.0-58-armmp.
image=$(apt-cache depends linux-image-armmp:armhf 2>/dev/null |
    sed -n 's/^ *Depends: linux-image-\(.*\)-armmp:armhf$/\1/p' | head -n 1)
[[ -n $image ]] || die "cannot resolve linux-image-armmp:armhf (armhf not added, or no apt-get update?)"
abi=$image
kbuild_series=${abi%%.0-*} # 6.1.0-58 -> 6.1

fetch() {
    local pkg=$1 pattern=$2
    compgen -G "$debs/$pattern" >/dev/null && return 0
    (cd "$debs" && apt-get download "$pkg") >"$out/download.log" 2>&1 ||
        die "apt-get download $pkg failed (see $out/download.log)"
}
fetch "linux-headers-$abi-armmp:armhf" "linux-headers-$abi-armmp_*_armhf.deb"
fetch "linux-headers-$abi-common" "linux-headers-$abi-common_*_all.deb"

kbuild=/usr/lib/linux-kbuild-$kbuild_series
[[ -d $kbuild/scripts ]] || die "$kbuild missing: apt-get install linux-kbuild-$kbuild_series"
command -v arm-linux-gnueabihf-gcc >/dev/null ||
    die "arm-linux-gnueabihf-gcc missing: apt-get install gcc-arm-linux-gnueabihf"

# Unpacked once per ABI. The flavour's Makefile names the common headers by an absolute path
# under /usr/src and both reach the kbuild tools through ../../lib: point them at this tree.
root=$out/headers-$abi
headers=$root/usr/src/linux-headers-$abi-armmp
if [[ ! -e $root/.unpacked ]]; then
    rm -rf "$root"
    mkdir -p "$root"
    for deb in "$debs"/linux-headers-"$abi"-armmp_*_armhf.deb \
        "$debs"/linux-headers-"$abi"-common_*_all.deb; do
        dpkg-deb -x "$deb" "$root" || die "cannot unpack $deb"
    done
    sed -i "s|/usr/src/|$root/usr/src/|" "$headers/Makefile"
    mkdir -p "$root/usr/lib"
    ln -sfn "$kbuild" "$root/usr/lib/linux-kbuild-$kbuild_series"
    touch "$root/.unpacked"
fi

# Built out of the source tree; unchanged sources keep their times, so make redoes nothing.
mkdir -p "$out/src"
mkdir -p "$out/src/goggles"
for f in Kbuild pelian_goggles.c pelian_vm_shm.h ../../goggles/pelian_goggles_hw.h; do
    to=$out/src/${f#../../}
    cmp -s "$here/$f" "$to" || cp -p "$here/$f" "$to"
done
make -C "$headers" M="$out/src" ARCH=arm CROSS_COMPILE=arm-linux-gnueabihf- \
    KCFLAGS=-Werror modules >"$out/build.log" 2>&1 ||
    die "module build failed (see $out/build.log)"
if grep -q -i 'warning' "$out/build.log"; then
    die "module build warned (see $out/build.log)"
fi
cp "$out/src/pelian_goggles.ko" "$out/pelian_goggles.ko"
echo "$abi" >"$out/kernel-abi"
