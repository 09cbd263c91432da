# The two commands that matter: `make run` and `make test`. Every target runs setup first.
SHELL := /bin/bash
.DEFAULT_GOAL := build
JOBS ?= 2
# Port of `make run`'s dev host; 0 picks a free one (the address is printed either way).
PORT ?= 0

.PHONY: setup build page native devservice test test-page test-native test-devservice run bench

setup:
	@scripts/setup.sh

# The native build embeds the page's build output, so the page comes first.
page: setup
	@npm --prefix ui run --silent build

native: page
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j$(JOBS)

devservice: setup
	@npm --prefix devservice run --silent build

build: native devservice

test: build test-page test-native test-devservice

test-page:
	cd ui && npm run --silent lint && npm test --silent && npm run --silent test:dist

test-native:
	ctest --preset dev

test-devservice:
	cd devservice && node --test dist/tests/

run: build
	@PORT=$(PORT) scripts/run.sh

bench: page
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j$(JOBS)
	@for b in build/release/bench/bench_*; do echo "== $$b"; "$$b"; done
