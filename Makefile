# The two commands that matter: `make run` and `make test`. Every target runs setup first.
SHELL := /bin/bash
.DEFAULT_GOAL := build
JOBS ?= 2

.PHONY: setup build native test test-native run bench

setup:
	@scripts/setup.sh

native: setup
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j$(JOBS)

build: native

test: build test-native

test-native:
	ctest --preset dev

run: build
	build/dev/veltora-devhost invoke 'plugin:app|version'

bench: setup
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j$(JOBS)
	@for b in build/release/bench/bench_*; do echo "== $$b"; "$$b"; done
