#!/bin/bash
# What the benchmarks need beyond the project's own set-up
# (scripts/setup.sh): rclone's mount and fio to compare with, curl.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y rclone fio curl iproute2 fuse3
