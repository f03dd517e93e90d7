#!/usr/bin/env bash
# Runs the programs against Linux's own USB and HID stack: Debian's kernel in qemu (no network,
# no KVM needed), dummy_hcd as the USB controller pair, and the simulator's stations served as
# configfs HID gadgets by tvx-station-gadget. Everything in the VM comes from Debian packages
# (unpacked with dpkg-deb, no install scripts) and from the build folder.
#
#   tests/kernel/run.sh BUILD_DIR [TEST ...]
#
# BUILD_DIR holds tvxboot and tvx-station-gadget; the packages are kept in BUILD_DIR/kernel-vm.
# Names of tests (functions in tests.sh without their "t_") run only those; "figures" runs
# bench/kernel.sh's measurements instead. The exit code is the tests': 0 when every one passed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$(cd "${1:?build folder}" && pwd)
shift
work=$build/kernel-vm
debs=$work/debs
root=$work/root
mkdir -p "$debs"

# The kernel that linux-image-amd64 names, and the udev whose systemd-udevd applies our rule.
kernel_package=$(apt-cache depends linux-image-amd64 |
  awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }')
[ -n "$kernel_package" ] || { echo "linux-image-amd64 names no kernel (apt-get update?)" >&2; exit 1; }
download() {  # package
  (cd "$debs" && apt-get download -q "$1" 2>&1 | grep -v '^W: Download is performed unsandboxed' || true)
  ls "$debs/${1}"_*.deb >/dev/null 2>&1
}
for package in "$kernel_package" udev; do
  ls "$debs/${package}"_*.deb >/dev/null 2>&1 && continue
  # Package lists older than the archive name versions it no longer has.
  download "$package" || { apt-get -o DPkg::Lock::Timeout=600 update -qq && download "$package"; } ||
    { echo "apt-get download $package failed" >&2; exit 1; }
done

unpacked=$work/unpacked
rm -rf "$unpacked" "$root"
mkdir -p "$unpacked"
for deb in "$debs/${kernel_package}"_*.deb "$debs"/udev_*.deb; do dpkg-deb -x "$deb" "$unpacked"; done
release=${kernel_package#linux-image-}
modules=$unpacked/lib/modules/$release/kernel

mkdir -p "$root"/{bin,dev,etc,proc,sys,tmp,run,root,home/tester,lib/modules,lib/systemd,opt/tvx,tests}
cp /bin/busybox "$root/bin/busybox"
# In the order they depend on each other.
for module in fs/configfs/configfs drivers/usb/common/usb-common drivers/usb/core/usbcore \
  drivers/usb/mon/usbmon \
  drivers/usb/gadget/udc/udc-core drivers/usb/gadget/udc/dummy_hcd drivers/usb/gadget/libcomposite \
  drivers/usb/gadget/function/usb_f_hid drivers/hid/hid drivers/hid/usbhid/usbhid \
  drivers/hid/hid-generic; do
  cp "$modules/$module.ko" "$root/lib/modules/"
  echo "$(basename "$module").ko" >>"$root/lib/modules/order"
done

cp "$unpacked/bin/udevadm" "$root/bin/udevadm"
ln -s /bin/udevadm "$root/lib/systemd/systemd-udevd"
cp -a "$unpacked/lib/udev" "$root/lib/udev"
cp "$repo/packaging/70-tvx-bootloader.rules" "$root/lib/udev/rules.d/"

cp "$build/src/cli/tvxboot" "$build/src/sim/gadget/tvx-station-gadget" "$root/opt/tvx/"
# The wizard's console pass, where the build has the wizard (its Qt libraries come along).
[ ! -x "$build/src/app/qt/TVX_BootLoader" ] || cp "$build/src/app/qt/TVX_BootLoader" "$root/opt/tvx/"
# A benchmark build brings the round-trip figure's program too.
bench_program=$build/bench/tvx_kernel_round_trip_bench
[ ! -x "$bench_program" ] || cp "$bench_program" "$root/opt/tvx/"
cp "$here/tests.sh" "$repo"/tests/traces/*.hex "$root/tests/"
install -m 755 "$here/init" "$root/init"

# The shared libraries the programs need, from this system, at the paths the loader looks in.
for program in "$root"/opt/tvx/* "$root/bin/udevadm"; do
  ldd "$program" | awk '/=> \// { print $3 } /^\t\/lib64\// { print $1 }'
done | sort -u | while read -r library; do
  mkdir -p "$root$(dirname "$library")"
  cp -L "$library" "$root$library"
done
cat >"$root/etc/passwd" <<PASSWD
root:x:0:0:root:/root:/bin/sh
tester:x:1000:1000:tester:/home/tester:/bin/sh
PASSWD
printf 'root:x:0:\ntester:x:1000:\nplugdev:x:46:\n' >"$root/etc/group"
chown 1000:1000 "$root/home/tester"
echo "$*" >"$root/tests/selected"
# TVX_VM_VERBOSE=1: the output of every test, not only of those that fail.
echo "TVX_VM_VERBOSE=${TVX_VM_VERBOSE:-}" >"$root/tests/environment"

(cd "$root" && find . | cpio -o -H newc --quiet) >"$work/initramfs.cpio"

# TCG: every test runs in this one boot. The console is the test's log; its last line says how
# they went.
console=$work/console.log
timeout "${TVX_VM_TIMEOUT:-900}" qemu-system-x86_64 -accel tcg -cpu max -smp 2 -m 1024 \
  -nographic -no-reboot -nic none -monitor none -serial stdio \
  -kernel "$unpacked/boot/vmlinuz-$release" -initrd "$work/initramfs.cpio" \
  -append "console=ttyS0 quiet panic=-1 rdinit=/init" </dev/null | tr -d '\r' | tee "$console" ||
  true
result=$(grep -E '^kernel: [0-9]+ passed, [0-9]+ failed$' "$console" | tail -1 || true)
if [ -z "$result" ]; then
  echo "The VM ended without a result (see $console)." >&2
  exit 1
fi
[[ $result == *" 0 failed" ]]
