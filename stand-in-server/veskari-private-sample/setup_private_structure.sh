#!/bin/sh
# Creates the private folder structure (outside the installation, usually
# ~/veskari-private): the places that hold personal data and secrets and are never part of
# the code checkout. Safe to run again; existing content is left alone.
set -eu

if [ "$#" -ne 1 ] || [ -z "$1" ]; then
  echo "usage: setup_private_structure.sh <folder>" >&2
  exit 2
fi
dest=$1
case $dest in
  -*) dest=./$dest ;;
esac
sample=$(dirname -- "$0")

# Private data: readable by its owner only.
umask 077
for folder in archive inbox login secrets backups www/portal; do
  mkdir -p -- "$dest/$folder"
done
if [ ! -e "$dest/README.txt" ]; then
  cp -- "$sample/README.txt" "$dest/README.txt"
fi
echo "Private folders ready in $dest"
