# The two commands that matter: `make run` and `make test`. Every target runs setup first.
SHELL := /bin/bash
.DEFAULT_GOAL := build
JOBS ?= 2

.PHONY: setup build native devservice test test-native test-devservice run bench

setup:
	@scripts/setup.sh

native: setup
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j$(JOBS)

devservice: setup
	@npm --prefix devservice run --silent build

build: native devservice

test: build test-native test-devservice

test-native:
	ctest --preset dev

test-devservice:
	cd devservice && node --test dist/tests/

run: build
	build/dev/veltora-devhost invoke 'plugin:app|version'

bench: setup
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j$(JOBS)
	@for b in build/release/bench/bench_*; do echo "== $$b"; "$$b"; done
