#!/bin/sh
# The tests inside the VM: tvxboot on the host side of the kernel's USB and HID stack, the
# stations behind configfs gadgets on dummy_hcd. Each test runs in a subshell with its own
# stations and state folder; the last line counts them for the script outside.
#   tests.sh [NAME ...]   only these tests (t_NAME)
PATH=/opt/tvx:/bin
station_id=HID_ID=0003:000016D0:00000B47
passed=0
failed=0

die() {
  echo "  $*"
  exit 1
}

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
  tenths=$1
  shift
  while ! "$@" >/dev/null 2>&1; do
    tenths=$((tenths - 1))
    [ "$tenths" -gt 0 ] || return 1
    sleep 0.1
  done
}

# The hidraw nodes of stations, one "hidrawN HIDNODE" line each.
station_nodes() {
  for node in /sys/class/hidraw/hidraw*; do
    [ -e "$node" ] || continue
    grep -q "^$station_id\$" "$node/device/uevent" 2>/dev/null || continue
    echo "${node##*/} $(basename "$(readlink -f "$node/device")")"
  done
}

station_count_is() {
  [ "$(station_nodes | wc -l)" -eq "$1" ]
}

# The waiting the stations of the last server imposed, in ms, as it said when it ended.
imposed_ms() {
  sed -n 's/^auferlegte Wartezeit: \([0-9]*\) ms$/\1/p' /tmp/gadget.out
}

# Serves $1 stations from the state folder $state; more arguments go to the gadget server.
start_stations() {
  count=$1
  shift
  tvx-station-gadget --sim="$count" --sim-timing "${timing:-instant}" --sim-state "$state" "$@" \
    >/tmp/gadget.out 2>/tmp/gadget.err &
  gadget=$!
  echo "$gadget" >/tmp/gadget.pid
  wait_for 100 grep -q bereit /tmp/gadget.out || die "no gadget server: $(cat /tmp/gadget.err)"
  wait_for 200 station_count_is "$count" || die "$(station_nodes | wc -l) of $count stations on the bus"
}

stop_stations() {
  [ -n "${gadget:-}" ] || return 0
  kill -TERM "$gadget" 2>/dev/null
  wait "$gadget"
  gadget_status=$?
  gadget=
  wait_for 50 station_count_is 0 || echo "  stations still on the bus after the server ended"
  [ "$gadget_status" -eq 0 ] || echo "  gadget server ended with $gadget_status: $(cat /tmp/gadget.err)"
}

# A field of station N's state as the station keeps it: `field 1 firmwareVersion`.
field() {
  file=$(ls "$state"/*/station.json | sed -n "${1}p")
  sed -n "s/^  \"$2\": \\(.*\\),\$/\\1/p" "$file"
}

# The station's firmware is the carried one, valid, and it runs it.
expect_updated() {
  for n in "$@"; do
    [ "$(field "$n" firmwareVersion)" = 266 ] || die "station $n: firmware $(field "$n" firmwareVersion)"
    [ "$(field "$n" firmwareValid)" = true ] || die "station $n: firmware not valid"
    [ "$(field "$n" mode)" = '"application"' ] || die "station $n: mode $(field "$n" mode)"
  done
}

# Every fault the last server was given acted: a test whose fault never came tried nothing.
expect_faults_fired() {
  [ -f "$state/unfired-faults" ] || die "the gadget server left no list of its faults"
  [ ! -s "$state/unfired-faults" ] || die "faults that never acted: $(cat "$state/unfired-faults")"
}

# Runs a command, keeping its output in $out and its exit code in $status.
run() {
  out=$("$@" 2>&1)
  status=$?
  echo "\$ $*"
  echo "$out" | sed 's/^/  | /'
}

expect_status() {
  [ "$status" -eq "$1" ] || die "exit code $status, not $1"
}

expect_output() {
  echo "$out" | grep -q -- "$1" || die "output lacks \"$1\""
}

# ---- the tests ----

# The station's device as the kernel enumerated it: full speed, the vendor's identifiers, one
# HID interface with a 64-byte interrupt endpoint each way. What configfs cannot make like a
# station (the output endpoint's number, the intervals) is shown, not judged: see the README.
t_station_descriptors() {
  start_stations 1
  device=/sys/bus/usb/devices/1-1
  interface=$device/1-1:1.0
  [ "$(cat $device/speed)" = 12 ] || die "the bus runs at $(cat $device/speed) Mbit/s, not 12"
  [ "$(cat $device/idVendor):$(cat $device/idProduct)" = 16d0:0b47 ] || die "not 16d0:0b47"
  [ "$(cat $device/bNumInterfaces | tr -d ' ')" = 1 ] || die "$(cat $device/bNumInterfaces) interfaces"
  [ "$(cat $interface/bInterfaceClass)" = 03 ] || die "interface class $(cat $interface/bInterfaceClass)"
  for endpoint in $interface/ep_*; do
    echo "  ${endpoint##*/}: $(cat $endpoint/type) $(cat $endpoint/direction)," \
      "$(cat $endpoint/wMaxPacketSize) bytes, bInterval $(cat $endpoint/bInterval) ($(cat $endpoint/interval))"
  done
  [ "$(cat $interface/ep_81/type) $(cat $interface/ep_81/wMaxPacketSize)" = "Interrupt 0040" ] ||
    die "no 64-byte interrupt input endpoint 0x81"
  outputs=$(for e in $interface/ep_0[1-9a-f]; do
    [ "$(cat $e/type) $(cat $e/direction) $(cat $e/wMaxPacketSize)" = "Interrupt out 0040" ] && echo "$e"
  done | wc -l)
  [ "$outputs" -eq 1 ] || die "$outputs 64-byte interrupt output endpoints, not 1"
  # The input transfers of one info as usbmon sees them: the reports, and the empty packets
  # that the gadget's HID function sends behind them.
  grep -q " /sys/kernel/debug " /proc/mounts || mount -t debugfs debugfs /sys/kernel/debug
  cat /sys/kernel/debug/usb/usbmon/1u >/tmp/usbmon.txt &
  monitor=$!
  sleep 0.2
  run tvxboot info
  sleep 0.2
  kill "$monitor"
  expect_status 0
  awk '$3 == "C" && $4 ~ /^Ii:/ && $5 ~ /^0:/ { if ($6 == 0) empty++; else full++ }
    END { printf "  usbmon: %d input reports, %d empty input packets\n", full, empty }' /tmp/usbmon.txt
}

t_list_and_info() {
  start_stations 1
  run tvxboot list
  expect_status 0
  # The path is built from the USB port, as the kernel names it.
  expect_output '^hid#vid_16d0&pid_0b47#usb-1-1:1.0$'
  expect_output 'Modus: *Anwendung'
  expect_output 'Hersteller: *Travonix'
  expect_output 'Seriennummer: *0000012A'
  run tvxboot info
  expect_status 0
  expect_output 'Firmware: *1.08'
}

t_update_reenumerates() {
  start_stations 1
  before=$(station_nodes)
  run tvxboot update
  expect_status 0
  expect_updated 1
  after=$(station_nodes)
  # A new HID node on the same port: the station left the bus and came back twice.
  [ "${before#* }" != "${after#* }" ] || die "the same HID node $after after the update"
  dmesg | grep -q 'Product: Travonix-BootLoader' || die "the kernel never saw the bootloader"
  run tvxboot list
  expect_output '^hid#vid_16d0&pid_0b47#usb-1-1:1.0$'
}

t_update_sequential() {
  start_stations 1
  run tvxboot update --sequential
  expect_status 0
  expect_updated 1
}

# The wizard's own pass, in its console view: the same pass as on its pages.
t_wizard_console() {
  start_stations 1
  run TVX_BootLoader --console
  expect_status 0
  expect_output 'Die Aktualisierung der Travonix wurde erfolgreich abgeschlossen.'
  expect_updated 1
}

t_update_three() {
  start_stations 3
  run tvxboot list
  expect_output '#usb-1-1:1.0$'
  expect_output '#usb-2-1:1.0$'
  expect_output '#usb-3-1:1.0$'
  run tvxboot update
  expect_status 0
  expect_updated 1 2 3
}

# One of three stations leaves the bus during its download: the others complete, and the
# outcome says which one failed.
t_update_three_one_leaves() {
  start_stations 3 --sim-fault '2:vanish@0xFB#20'
  run tvxboot update
  expect_status 1
  expect_output '0000012B'
  expect_updated 1 3
  [ "$(field 2 firmwareValid)" = false ] || die "station 2 is marked valid"
  stop_stations
  expect_faults_fired
}

t_flash_and_verify() {
  start_stations 1
  run tvxboot flash /tests/small.hex
  expect_status 0
  run tvxboot verify /tests/small.hex
  expect_status 0
  run tvxboot verify /tests/small-changed.hex
  expect_status 1
}

t_service() {
  start_stations 1
  run tvxboot service serial
  expect_status 0
  run tvxboot service serial 0x12345678
  expect_status 0
  run tvxboot service serial
  expect_output '305419896\|0x12345678\|12345678'
  run tvxboot service settings
  expect_status 0
  expect_output 'DefaultSpeedSteps'
  run tvxboot service state
  expect_status 0
}

t_handhelds() {
  start_stations 1
  run tvxboot handheld list
  expect_status 0
  run tvxboot handheld 0x0101 info
  expect_status 0
  run tvxboot handheld cable version
  expect_status 0
}

# The station leaves the bus (its gadget is unbound) at the request $1: the update fails and
# says in what state it left the station, and once the station is back, the next update
# completes.
unplugged_during() {
  start_stations 1 --sim-fault "vanish@$1"
  run tvxboot update
  expect_status 1
  expect_output 'Die Aktualisierung konnte leider nicht erfolgreich abgeschlossen werden!'
  expect_output 'tvxboot update'
  wait_for 50 station_count_is 0 || die "the station is still on the bus"
  stop_stations
  expect_faults_fired
  if [ "$(field 1 firmwareValid)" = true ]; then
    # Gone after the finish: valid, and the text must not hide that it is unchecked.
    [ "$1" = "0xFA#10" ] || die "a station that left before the finish is marked valid"
    expect_output 'nicht geprüft'
  fi
  start_stations 1
  run tvxboot update
  expect_status 0
  expect_updated 1
}

t_unplug_mid_write() {
  unplugged_during '0xFB#20'
}

t_unplug_mid_verify() {
  unplugged_during '0xFA#10'
}

t_interrupt() {
  timing=usb start_stations 1
  tvxboot update --sequential >/tmp/interrupted.out 2>&1 &
  update=$!
  # Into the download: the station has taken writes.
  wait_for 600 grep -q ' 10 %' /tmp/interrupted.out || die "the download never began"
  kill -INT "$update"
  wait "$update"
  status=$?
  sed 's/^/  | /' /tmp/interrupted.out
  expect_status 130
  # The text says the state the station was left in, as its folder has it.
  out=$(cat /tmp/interrupted.out)
  case "$(field 1 mode) $(field 1 firmwareValid)" in
    '"bootloader" false')
      expect_output 'im Bootloader ohne gültige Firmware'
      expect_output 'tvxboot update'
      ;;
    '"application" true') ;;
    *) die "left as $(field 1 mode), valid $(field 1 firmwareValid)" ;;
  esac
  run tvxboot update
  expect_status 0
  expect_updated 1
}

# After its reset into the loader the station is bound again only 3 s later: the pass waits for
# it. After the restart that ends the download it is never bound again: the pass says so.
t_comeback_late_or_never() {
  start_stations 1 --sim-fault 'comeback=3000@0x02'
  run tvxboot update
  expect_status 0
  expect_updated 1
  stop_stations
  expect_faults_fired
  [ "$(imposed_ms)" -ge 3000 ] || die "the station came back without its delay"
  rm -rf "$state"
  start_stations 1 --sim-fault 'nocomeback@0xFD'
  run tvxboot update
  expect_status 1
  expect_output 'Die Aktualisierung konnte leider nicht erfolgreich abgeschlossen werden!'
  station_count_is 0 || die "the station came back"
  stop_stations
  expect_faults_fired
  start_stations 1
  run tvxboot update
  expect_status 0
  expect_updated 1
}

# A server that was killed leaves its gadgets bound; the next one takes them over.
t_server_killed() {
  start_stations 1
  kill -KILL "$gadget"
  wait "$gadget"
  gadget=
  start_stations 1
  run tvxboot info
  expect_status 0
  expect_output 'Modus: *Anwendung'
}

# A station whose firmware hangs: the kernel holds the host's writes until they time out. The
# command ends with a failure that names the station, and the station is fine afterwards.
t_station_hangs() {
  start_stations 1
  kill -STOP "$gadget"
  run tvxboot info
  expect_output 'Modus: *unbekannt'
  run tvxboot update
  kill -CONT "$gadget"
  expect_status 1
  expect_output 'Die Aktualisierung konnte leider nicht erfolgreich abgeschlossen werden!'
  [ "$(field 1 firmwareVersion)" = 264 ] || die "the station was changed"
  run tvxboot info
  expect_status 0
  expect_output 'Modus: *Anwendung'
}

# An ordinary user and a node of root's with mode 0600: the message names the cause as this
# machine shows it, with its remedy, for each of the three states the udev rule can be in.
t_permission() {
  start_stations 1
  node=$(station_nodes | cut -d' ' -f1)
  chown root:root "/dev/$node"
  chmod 0600 "/dev/$node"
  facts="(/dev/$node: Besitzer root, Gruppe root, Modus 0600, keine ACL-Freigabe)"
  apply='sudo udevadm control --reload-rules && sudo udevadm trigger --subsystem-match=hidraw'

  # The rule is in place (run.sh puts it into /lib/udev/rules.d), but no udev applied it.
  run su tester -s /bin/sh -c '/opt/tvx/tvxboot info'
  [ "$status" -ne 0 ] || die "an ordinary user opened a node of mode 0600"
  expect_output "lässt sich nicht öffnen: Keine Berechtigung für /dev/$node\.$"
  expect_output "^Die udev-Regel 70-tvx-bootloader.rules liegt in /lib/udev/rules.d, ist aber noch nicht auf die Station angewandt $facts\. Anwenden mit:$"
  expect_output "^$apply$"
  expect_output '^oder die Station neu anstecken\.$'
  # The station is still listed, so that the user sees which one it is.
  run su tester -s /bin/sh -c '/opt/tvx/tvxboot list'
  expect_status 1
  expect_output '^hid#vid_16d0&pid_0b47#usb-1-1:1.0'
  expect_output 'noch nicht auf die Station angewandt'
  run su tester -s /bin/sh -c '/opt/tvx/tvxboot update'
  [ "$status" -ne 0 ] || die "update said success without access"
  expect_output "Keine Berechtigung für /dev/$node"
  [ "$(field 1 firmwareVersion)" = 264 ] || die "the station was changed"

  # Without the rule: the command that installs it.
  mv /lib/udev/rules.d/70-tvx-bootloader.rules /tmp/
  run su tester -s /bin/sh -c '/opt/tvx/tvxboot info'
  mv /tmp/70-tvx-bootloader.rules /lib/udev/rules.d/
  [ "$status" -ne 0 ] || die "an ordinary user opened a node of mode 0600"
  expect_output '^Die udev-Regel 70-tvx-bootloader.rules fehlt (weder in /etc/udev/rules.d noch in /usr/lib/udev/rules.d)\. Einrichten mit:$'
  expect_output "^echo 'KERNEL==\"hidraw\*\", ATTRS{idVendor}==\"16d0\", ATTRS{idProduct}==\"0b47\", TAG+=\"uaccess\"' | sudo tee /etc/udev/rules.d/70-tvx-bootloader.rules && $apply$"

  # udev applied it: the station is tagged for the seat, and nobody here is at one.
  /lib/systemd/systemd-udevd --daemon || die "systemd-udevd did not start"
  udevadm trigger --action=add --subsystem-match=hidraw
  udevadm settle --timeout=30
  chown root:root "/dev/$node"
  chmod 0600 "/dev/$node"
  run su tester -s /bin/sh -c '/opt/tvx/tvxboot info'
  udevadm control --exit
  [ "$status" -ne 0 ] || die "an ordinary user opened a node of mode 0600"
  expect_output "^Die udev-Regel 70-tvx-bootloader.rules gibt die Station nur dem Benutzer, der an diesem Rechner angemeldet ist, nicht tester $facts\. Am Rechner selbst anmelden (nicht über ssh) oder bis zum nächsten Anstecken freigeben mit:$"
  expect_output "^sudo setfacl -m u:tester:rw /dev/$node$"
  [ "$(field 1 firmwareVersion)" = 264 ] || die "the station was changed"
}

# The station is off the bus for 3 s after its reset into the bootloader.
station_came_back() {
  now=$(station_nodes)
  [ -n "$now" ] && [ "${now#* }" != "${1#* }" ]
}

# Two updates of one station: the second finds it held and sends nothing, while the first
# has it off the bus re-enumerating (the new node not yet opened by anyone) and while the
# first writes it, even with the first one's lock file gone (the open node is locked too).
t_one_writer() {
  start_stations 1 --sim-fault 'comeback=3000@0x02'
  before=$(station_nodes)
  tvxboot --trace /tmp/first.trace update --sequential >/tmp/first.out 2>&1 &
  first=$!
  wait_for 300 grep -q ' > 03 02 ' /tmp/first.trace || die "the first update never reset the station"
  kill -STOP "$first"
  wait_for 100 station_came_back "$before" || die "the station did not come back"
  run tvxboot --trace /tmp/second.trace update
  expect_status 1
  expect_output 'lässt sich nicht öffnen: Sie wird von einem anderen Programm benutzt\.$'
  grep -q ' > ' /tmp/second.trace && die "the second update sent to the station"
  kill -CONT "$first"

  wait_for 600 grep -q ' 10 %' /tmp/first.out || die "the first update's download never began"
  kill -STOP "$first"
  rm /run/lock/tvx-bootloader-*
  run tvxboot --trace /tmp/third.trace update
  expect_status 1
  expect_output 'Sie wird von einem anderen Programm benutzt'
  grep -q ' > ' /tmp/third.trace && die "the third update sent to the station"
  kill -CONT "$first"

  wait "$first"
  status=$?
  out=$(cat /tmp/first.out)
  echo "$out" | tail -3 | sed 's/^/  | /'
  expect_status 0
  expect_updated 1
}

# A HID device that is no station: vendor 1d6b, product 0104, on the last controller.
other_hid_device() {
  g=/sys/kernel/config/usb_gadget/other
  mkdir -p $g/strings/0x409 $g/configs/c.1 $g/functions/hid.other || return 1
  echo 0x1d6b >$g/idVendor
  echo 0x0104 >$g/idProduct
  echo other >$g/strings/0x409/product
  echo 8 >$g/functions/hid.other/report_length
  printf '\006\000\377\011\001\241\001\025\000\046\377\000\165\010\225\010\201\002\300' \
    >$g/functions/hid.other/report_desc
  ln -s $g/functions/hid.other $g/configs/c.1/
  ls /sys/class/udc | sort | tail -1 >$g/UDC
}

remove_other_hid_device() {
  g=/sys/kernel/config/usb_gadget/other
  echo >$g/UDC
  rm $g/configs/c.1/hid.other
  rmdir $g/configs/c.1 $g/functions/hid.other $g/strings/0x409 $g
}

t_udev_rule() {
  /lib/systemd/systemd-udevd --daemon || die "systemd-udevd did not start"
  start_stations 1
  other_hid_device || die "no other HID device"
  wait_for 100 sh -c 'grep -l HID_ID=0003:00001D6B /sys/class/hidraw/*/device/uevent'
  udevadm trigger --action=add --subsystem-match=hidraw
  udevadm settle --timeout=30
  node=$(station_nodes | cut -d' ' -f1)
  other=$(grep -l HID_ID=0003:00001D6B /sys/class/hidraw/*/device/uevent | cut -d/ -f5)
  run udevadm info "/dev/$node"
  expect_output 'uaccess'
  mode=$(stat -c %a "/dev/$node")
  [ "$mode" = 600 ] || die "the station's node has mode $mode"
  run udevadm info "/dev/$other"
  echo "$out" | grep -q uaccess && die "another HID device got the station's tag"
  remove_other_hid_device
  udevadm control --exit
  return 0
}

# ---- the figures of bench/kernel.sh (no test: each figure against its baseline in this boot) ----

uptime_ms() {
  awk '{ printf "%d", $1 * 1000 }' /proc/uptime
}

figures() {
  state=/tmp/state.figures
  timing=usb start_stations 1
  kernel_ms=0
  sim_ms=0
  for _ in 1 2 3; do
    t0=$(uptime_ms)
    tvxboot update --force >/dev/null || die "update through the kernel failed"
    t1=$(uptime_ms)
    tvxboot --sim --sim-timing usb --sim-state /tmp/state.figures-sim update --force >/dev/null ||
      die "update through --sim failed"
    t2=$(uptime_ms)
    kernel_ms=$((kernel_ms + t1 - t0))
    sim_ms=$((sim_ms + t2 - t1))
  done
  stop_stations
  imposed=$(imposed_ms)
  echo "figure: pass {\"passes\": 3, \"kernel_wall_ms\": $kernel_ms, \"kernel_imposed_ms\": $imposed, \"sim_wall_ms\": $sim_ms}"
  start_stations 1
  echo "figure: round-trip $(tvx_kernel_round_trip_bench 20)"
}

# ---- the runner ----

all="station_descriptors list_and_info update_reenumerates update_sequential update_three update_three_one_leaves flash_and_verify service
handhelds unplug_mid_write unplug_mid_verify interrupt comeback_late_or_never server_killed station_hangs permission udev_rule
one_writer"
if [ "${1:-}" = figures ]; then
  figures 2>&1
  stop_stations
  echo "kernel: 0 passed, 0 failed"
  exit
fi
if [ -x /opt/tvx/TVX_BootLoader ]; then
  all="$all wizard_console"
else
  echo "(no TVX_BootLoader in the build: the wizard's console pass is not tried)"
fi
selected=${*:-$all}
echo "== kernel $(uname -r): $(echo $selected | wc -w) tests"
for name in $selected; do
  (
    state=/tmp/state.$name
    gadget=
    trap stop_stations EXIT
    "t_$name"
  ) >/tmp/out.$name 2>&1 &
  test_pid=$!
  # A test that hangs is a failure, not the end of the run.
  (sleep 180 && echo "  still running after 180 s: stopped" >>/tmp/out.$name &&
    kill -KILL "$test_pid" && kill -TERM "$(cat /tmp/gadget.pid)") 2>/dev/null &
  watchdog=$!
  wait "$test_pid"
  test_status=$?
  kill "$watchdog" 2>/dev/null
  if [ "$test_status" -eq 0 ]; then
    passed=$((passed + 1))
    echo "ok   $name"
    [ -z "${TVX_VM_VERBOSE:-}" ] || sed 's/^/     /' /tmp/out.$name
  else
    failed=$((failed + 1))
    echo "FAIL $name"
    sed 's/^/     /' /tmp/out.$name
    echo "     gadget server: $(cat /tmp/gadget.err 2>/dev/null)"
  fi
done
echo "kernel: $passed passed, $failed failed"
