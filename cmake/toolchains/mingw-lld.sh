#!/bin/sh
# The linker command line that GCC's driver made for GNU ld, run by LLVM's linker instead: given
# "-m i386pep" it reads that command line in its MinGW mode. The LTO plugin's options are GNU
# ld's own; nothing here is built with LTO, so they are dropped.
skip=
for arg; do
  shift
  if [ -n "$skip" ]; then
    skip=
    continue
  fi
  case $arg in
    -plugin) skip=1; continue ;;
    -plugin-opt=*) continue ;;
  esac
  set -- "$@" "$arg"
done
exec ld.lld "$@"
