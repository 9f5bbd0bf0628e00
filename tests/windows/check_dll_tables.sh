#!/bin/sh
# Checks songtime.dll's tables: it exports the public header's thirteen functions under
# their plain names and nothing else, imports nothing but system DLLs, and its import
# library offers the symbols a host compiled for the build's calling convention links.
# usage: check_dll_tables.sh DLL IMPORT_LIBRARY OBJDUMP NM cdecl|stdcall
set -eu
export LC_ALL=C
dll=$1 implib=$2 objdump=$3 nm=$4 convention=$5
status=0

table=$("$objdump" -p "$dll")

exports=$(printf '%s\n' "$table" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
          awk '/^[[:space:]]+\[/ { print $NF }' | sort | tr '\n' ' ')
echo "exports: $exports"
want_exports="CheckSong CheckSongBatch CheckSongBatchW CheckSongFromMemory CheckSongW GetSongInfo GetSongInfoBatch GetSongInfoBatchW GetSongInfoFromMemory GetSongInfoW GetSongTime GetSongTimeFromMemory GetSongTimeW RepairSong RepairSongFromMemory RepairSongToFile RepairSongToFileW RepairSongW "
[ "$exports" = "$want_exports" ] || { echo "FAIL: exports must be $want_exports"; status=1; }

imports=$(printf '%s\n' "$table" | awk '/DLL Name:/ { print tolower($3) }' | sort | tr '\n' ' ')
echo "imports: $imports"
for name in $imports; do
    case $name in
        kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
        *) echo "FAIL: $name is not a system DLL (link the compiler runtime statically)"; status=1 ;;
    esac
done

case $convention in
    cdecl) expected="_CheckSong _CheckSongBatch _CheckSongBatchW _CheckSongFromMemory _CheckSongW _GetSongInfo _GetSongInfoBatch _GetSongInfoBatchW _GetSongInfoFromMemory _GetSongInfoW _GetSongTime _GetSongTimeFromMemory _GetSongTimeW _RepairSong _RepairSongFromMemory _RepairSongToFile _RepairSongToFileW _RepairSongW " ;;
    # The memory forms take a pointer, a size_t and a pointer: 12 bytes; the check five pointers, or a
    # pointer, a size_t and four pointers from memory; the batches a pointer, a size_t, a pointer, a size_t
    # and two pointers: 24; the check's batches nine arguments of 4 bytes: 36; the repair to a file three
    # pointers, a uint32_t and four pointers: 32.
    stdcall) expected="_CheckSong@20 _CheckSongBatch@36 _CheckSongBatchW@36 _CheckSongFromMemory@24 _CheckSongW@20 _GetSongInfo@8 _GetSongInfoBatch@24 _GetSongInfoBatchW@24 _GetSongInfoFromMemory@12 _GetSongInfoW@8 _GetSongTime@8 _GetSongTimeFromMemory@12 _GetSongTimeW@8 _RepairSong@20 _RepairSongFromMemory@24 _RepairSongToFile@32 _RepairSongToFileW@32 _RepairSongW@20 " ;;
    *) echo "unknown convention $convention"; exit 2 ;;
esac
symbols=$("$nm" "$implib" | awk '$2 == "T" { print $3 }' | sort | tr '\n' ' ')
echo "import library ($convention): $symbols"
[ "$symbols" = "$expected" ] || { echo "FAIL: a $convention host links $expected"; status=1; }

exit $status
