#!/usr/bin/env bash
# Boots OVMF in QEMU with an ESP holding the harness (as the default boot application) and the driver,
# collects the debug console, prints the report and exits 0 only if every case passed.
#
#   qemu/run-harness.sh [--work DIR] [--config TEXT] [--expect-failing-case OPERATION] [--quiet]
#                       [--secure-boot INPUTS [--expect-disagreement ROW]] [--edk2-platform [PLATFORM]] [--aa64]
#
# QEMU_CPU in the environment picks a CPU model (TCG's default has no SHA extensions). QEMU names the
# emulator and OVMF_CODE / OVMF_VARS the firmware's code and variable-store images, for systems that
# keep them elsewhere; the defaults are Debian's (qemu-system-x86, ovmf). The variable store is
# copied, never written.
# --config writes TEXT to \harness.cfg on the ESP (e.g. "wrong-expectation").
# --expect-failing-case inverts the verdict for one case: the run passes only if that case, and no
# other, failed. It proves that a mismatch is caught.
# --secure-boot boots the Secure Boot firmware (SMM, a fresh copy of the snakeoil variable store:
# PK, KEK and db hold Debian's snakeoil certificate) from the ESP that
# scripts/make-secure-boot-inputs.sh made in INPUTS/esp, with the harness and driver signed, and
# checks the firmware's and the driver's verdict on every row there. A row whose verdicts differ
# fails the run unless README.md lists it under "Expected disagreements"; --expect-disagreement
# inverts that for one row, to prove a disagreement is caught. OVMF_SECBOOT_CODE and
# OVMF_SECBOOT_VARS name other firmware images.
# --edk2-platform boots the OVMF that scripts/build-edk2.sh built with our PEIM and the driver in its
# flash, PLATFORM OvmfPkgX64 (the default) or OvmfPkgIa32X64 (EDK2_OVMF_DIR names another build's FV
# directory), with an ESP that holds the harness alone: the harness checks that the DXE dispatcher
# started the driver from a firmware-volume file and that the trust-anchor HOB (the PEIM's X.509
# anchor) came in the HOB list PEI handed over; the report opens with "platform  PLATFORM", and the
# run fails unless it shows "loaded-by dxe-dispatcher" and "anchor-hob-producer pei".
# --aa64 runs the AArch64 image and harness (build/bin/*.aa64.efi, make firmware-aa64) in Debian's
# AAVMF (qemu-efi-aarch64) under qemu-system-aarch64 -M virt with TCG, CPU QEMU_AA64_CPU (default
# max, which has the Armv8 SHA instructions). The harness writes its lines and its exit status
# through semihosting instead of the x86 debug ports. AAVMF_CODE / AAVMF_VARS and QEMU_AA64 name
# other firmware images and emulator.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
work="$top/build/qemu/run"
config=""
expect_failing=""
quiet=0
secure_boot=""
expect_disagreement=""
platform=0
platform_name=""
aa64=0
work_given=0
while [ $# -gt 0 ]; do
  case "$1" in
    --work) work=$2; work_given=1; shift 2 ;;
    --config) config=$2; shift 2 ;;
    --expect-failing-case) expect_failing=$2; shift 2 ;;
    --quiet) quiet=1; shift ;;
    --secure-boot) secure_boot=$2; shift 2 ;;
    --expect-disagreement) expect_disagreement=$2; shift 2 ;;
    --edk2-platform)
      platform=1
      platform_name=OvmfPkgX64
      if [ $# -ge 2 ] && [[ $2 != --* ]]; then platform_name=$2; shift; fi
      shift
      ;;
    --aa64) aa64=1; shift ;;
    *) echo "run-harness: unknown argument '$1'" >&2; exit 2 ;;
  esac
done

qemu=${QEMU:-qemu-system-x86_64}
ovmf_code=${OVMF_CODE:-/usr/share/OVMF/OVMF_CODE_4M.fd}
ovmf_vars=${OVMF_VARS:-/usr/share/OVMF/OVMF_VARS_4M.fd}
harness="$top/build/bin/CryptoServiceHarness.efi"
driver="$top/build/bin/CryptoService.efi"
machine=q35,accel=tcg
memory=256
limit=120
secure_flags=()
exception_pattern="X64 Exception"
if [ -n "$secure_boot" ]; then
  ovmf_code=${OVMF_SECBOOT_CODE:-/usr/share/OVMF/OVMF_CODE_4M.secboot.fd}
  ovmf_vars=${OVMF_SECBOOT_VARS:-/usr/share/OVMF/OVMF_VARS_4M.snakeoil.fd}
  # The signed copies: the firmware admits nothing else.
  harness="$secure_boot/esp/EFI/BOOT/BOOTX64.EFI"
  driver="$secure_boot/esp/CryptoService.efi"
  machine=q35,smm=on,accel=tcg
  secure_flags=(-global driver=cfi.pflash01,property=secure,value=on)
  memory=512
  limit=300
  config="secure-boot${config:+ $config}"
fi
if [ $platform -eq 1 ]; then
  case $platform_name in
    OvmfPkgX64) fv="$top/build/edk2/src/Build/OvmfX64/RELEASE_GCC5/FV" ;;
    OvmfPkgIa32X64) fv="$top/build/edk2/src/Build/Ovmf3264/RELEASE_GCC5/FV" ;;
    *) echo "run-harness: unknown platform '$platform_name' (OvmfPkgX64 or OvmfPkgIa32X64)" >&2; exit 2 ;;
  esac
  fv=${EDK2_OVMF_DIR:-$fv}
  ovmf_code="$fv/OVMF_CODE.fd"
  ovmf_vars="$fv/OVMF_VARS.fd"
  driver="$harness"  # the driver is in the flash, not on the ESP
  config="edk2-platform anchor=x509${config:+ $config}"
  [ -f "$ovmf_code" ] || { echo "run-harness: $ovmf_code is missing (run make edk2)" >&2; exit 2; }
  # A 32-bit PEI phase names its exceptions IA32.
  exception_pattern="(X64|IA32) Exception"
fi
for f in "$ovmf_code" "$ovmf_vars" "$harness" "$driver"; do
  [ -f "$f" ] || {
    echo "run-harness: $f is missing (run make; on Debian the setup step installs ovmf, elsewhere set OVMF_CODE and OVMF_VARS)" >&2
    exit 2
  }
done
# The AArch64 run: AAVMF on the virt machine; semihosting carries the debug console and the exit.
boot_file=BOOTX64.EFI
device_flags=(-debugcon file:"$work/debug.log" -global isa-debugcon.iobase=0x402
              -device isa-debug-exit,iobase=0xf4,iosize=0x04)
cpu=${QEMU_CPU:-}
if [ $aa64 -eq 1 ]; then
  [ -z "$secure_boot" ] && [ $platform -eq 0 ] || { echo "run-harness: --aa64 runs the plain scenario only" >&2; exit 2; }
  [ $work_given -eq 1 ] || work="$top/build/qemu/run-aa64"
  qemu=${QEMU_AA64:-qemu-system-aarch64}
  ovmf_code=${AAVMF_CODE:-/usr/share/AAVMF/AAVMF_CODE.fd}
  ovmf_vars=${AAVMF_VARS:-/usr/share/AAVMF/AAVMF_VARS.fd}
  harness="$top/build/bin/CryptoServiceHarness.aa64.efi"
  driver="$top/build/bin/CryptoService.aa64.efi"
  machine=virt,accel=tcg
  cpu=${QEMU_AA64_CPU:-max}
  limit=240
  boot_file=BOOTAA64.EFI
  exception_pattern="Synchronous Exception"
  device_flags=(-semihosting-config enable=on,target=native,chardev=harness
                -chardev file,id=harness,path="$work/debug.log")
  for f in "$ovmf_code" "$ovmf_vars" "$harness" "$driver"; do
    [ -f "$f" ] || { echo "run-harness: $f is missing (make firmware-aa64; the setup step installs qemu-efi-aarch64)" >&2; exit 2; }
  done
fi
command -v "$qemu" >/dev/null || {
  echo "run-harness: $qemu not found (on Debian the setup step installs qemu-system-x86, elsewhere set QEMU)" >&2
  exit 2
}

rm -rf "$work"
mkdir -p "$work/esp/EFI/BOOT"
if [ -n "$secure_boot" ]; then
  cp -r "$secure_boot/esp/." "$work/esp/"
else
  cp "$harness" "$work/esp/EFI/BOOT/$boot_file"
  [ $platform -eq 1 ] || cp "$driver" "$work/esp/CryptoService.efi"
fi
[ -z "$config" ] || printf '%s\n' "$config" > "$work/esp/harness.cfg"
# A fresh copy every run: the Secure Boot rows write db.
cp "$ovmf_vars" "$work/vars.fd"

start=$(date +%s%N)
# KVM is not usable for OVMF here; TCG is. No network, and a hard time limit.
timeout "$limit" "$qemu" -machine "$machine" "${secure_flags[@]}" ${cpu:+-cpu $cpu} -m "$memory" -display none \
  -no-reboot -nodefaults -net none \
  -drive if=pflash,format=raw,unit=0,readonly=on,file="$ovmf_code" \
  -drive if=pflash,format=raw,unit=1,file="$work/vars.fd" \
  -drive format=raw,file=fat:rw:"$work/esp" \
  -serial file:"$work/serial.log" \
  "${device_flags[@]}" &
qemu_pid=$!
stopped=0
# The firmware's exception handler never returns: stop QEMU as soon as it reports one.
while kill -0 "$qemu_pid" 2>/dev/null; do
  if grep -aqsE "$exception_pattern" "$work/serial.log"; then
    sleep 0.5
    stopped=1
    kill "$qemu_pid" 2>/dev/null || true
    break
  fi
  sleep 0.2
done
set +e
wait "$qemu_pid"
qemu_status=$?
set -e
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))

touch "$work/debug.log" "$work/serial.log"
problems=()
[ $stopped -eq 1 ] && qemu_status=stopped
case $qemu_status in
  33) ;;  # the harness's pass code
  35) ;;  # the harness's fail code: the cases say why
  124) problems+=("QEMU timed out after $limit s") ;;
  stopped) ;;  # after a CPU exception, reported below
  *) problems+=("QEMU exited with status $qemu_status before the harness finished") ;;
esac
# A page fault through an unconverted pointer loops in the firmware's exception handler.
if grep -aqE "$exception_pattern" "$work/serial.log" "$work/debug.log"; then
  problems+=("the firmware reported a CPU exception (see $work/serial.log)")
fi
grep -aq '^DONE|' "$work/debug.log" || problems+=("the harness did not finish its scenario")
if [ $platform -eq 1 ]; then
  for info in "loaded-by dxe-dispatcher" "anchor-hob-producer pei"; do
    awk -F'|' -v want="$info" '{ sub(/\r$/, "") } $1 == "INFO" && $2 " " $3 == want { found = 1 } END { exit !found }' \
      "$work/debug.log" || problems+=("$platform_name did not report $info")
  done
fi

report=$(awk -F'|' -v expect="$expect_failing" '
  $1 == "CASE" {
    verdict = $6
    if (expect != "" && $4 != "" && $3 == expect) verdict = (verdict == "FAIL") ? "FAIL (expected)" : "PASS (expected a failure)"
    printf "%-8s %-52s %-40s %-40s %s\n", $2, $3, $4, $5, verdict
  }
  $1 == "INFO" { info = info sprintf("  %-22s %s\n", $2, $3) }
  END { if (info != "") printf "\nfirmware report:\n%s", info }
' "$work/debug.log")
summary=$(grep -a '^DONE|' "$work/debug.log" | tail -1 | tr '|' ' ' || true)

failing=$(awk -F'|' '$1 == "CASE" && $6 == "FAIL" { print $3 }' "$work/debug.log")
if [ -n "$expect_failing" ]; then
  if [ "$failing" != "$expect_failing" ]; then
    problems+=("expected exactly '$expect_failing' to fail, failing were: ${failing:-none}")
  fi
elif [ -n "$failing" ]; then
  problems+=("$(printf '%s\n' "$failing" | wc -l) case(s) failed")
fi

# The Secure Boot rows: every disagreement must be one the README names.
rows=""
if [ -n "$secure_boot" ]; then
  rows=$(grep -aE '^(IMAGE|UPDATE) ' "$work/debug.log" || true)
  grep -aq '^SECURE-BOOT ' "$work/debug.log" || problems+=("the Secure Boot rows did not finish")
  expected=$(sed -n '/^#* Expected disagreements/,/^#/p' "$top/README.md" | sed -n 's/^| `\(IMAGE\|UPDATE\) \([^`]*\)`.*/\1 \2/p')
  unexpected=()
  while read -r kind name _; do
    [ -n "$kind" ] || continue
    listed=0
    grep -qxF "$kind $name" <<< "$expected" && listed=1
    [ "$name" = "$expect_disagreement" ] && listed=$((1 - listed))
    [ $listed -eq 1 ] || unexpected+=("$kind $name")
  done < <(grep -a ' DISAGREE$' <<< "$rows" || true)
  if [ -n "$expect_disagreement" ] && ! grep -aq "^[A-Z]* $expect_disagreement .* DISAGREE$" <<< "$rows"; then
    problems+=("expected $expect_disagreement to disagree, and it did not")
  fi
  [ ${#unexpected[@]} -eq 0 ] || problems+=("disagreements not listed in README.md: ${unexpected[*]}")
  [ -n "$rows" ] || problems+=("no Secure Boot rows were reported")
fi

if [ $quiet -eq 0 ] || [ ${#problems[@]} -gt 0 ]; then
  [ $platform -eq 0 ] || printf 'platform  %s\n\n' "$platform_name"
  printf '%-8s %-52s %-40s %-40s %s\n' phase operation expected got verdict
  printf '%s\n' "$report"
  if [ -n "$rows" ]; then
    echo
    printf '%s\n' "$rows"
    grep -a '^SECURE-BOOT ' "$work/debug.log" | tail -1 || true
  fi
  echo
  printf '%s; wall time %d.%01d s\n' "${summary:-no summary}" $((elapsed_ms / 1000)) $((elapsed_ms % 1000 / 100))
fi
if [ ${#problems[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${problems[@]}" >&2
  exit 1
fi
echo "real-firmware run passed"
