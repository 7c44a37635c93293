# Set-up, build and run of Kirvello Lite; `make run` and `make test` are all a newcomer needs.
# `make install` (PREFIX, DESTDIR), `make uninstall` and `make deb` install it as a program.
BUILD    ?= build
BIN      := $(BUILD)/bin
ARGS     ?=
PREFIX   ?= /usr/local
DESTDIR  ?=
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
# The compiler of kv34.exe, the machine's 32-bit program: on a 64-bit machine a cross compiler
# (or, on amd64, the host compiler's 32-bit mode where g++-multilib is there); on a 32-bit
# machine the build's own compiler.
ARCH     := $(shell dpkg --print-architecture 2>/dev/null)
CXX32_PACKAGES_amd64 := g++-i686-linux-gnu|g++-multilib
CXX32_PACKAGES_arm64 := g++-arm-linux-gnueabihf
PACKAGES := cmake make g++ $(CXX32_PACKAGES_$(ARCH)) pkg-config libncurses-dev libgtest-dev \
            libasound2-dev tmux binutils valgrind util-linux \
            clang-format-14 nlohmann-json3-dev libsqlite3-dev prometheus-node-exporter \
            build-essential dpkg-dev debhelper lintian man-db mandoc bash-completion \
            ncurses-term
BENCH_PACKAGES := valgrind

SANITIZE_BUILD ?= build-sanitize
SANITIZE_TESTS ?=

.PHONY: all deps build run test bench sanitize install uninstall deb clean

all: build

deps:
	@PACKAGES="$(PACKAGES)" ./tools/ensure-packages

# make test (and CI through it) builds with warnings as errors; a plain build keeps the
# setting the build folder has, off in a new one.
test: CMAKE_OPTIONS += -DKV_WERROR=ON

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
	  $(CMAKE_OPTIONS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@cd $(BIN) && ./kvlite $(ARGS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# kvlite, kvrate and the tests with AddressSanitizer and UndefinedBehaviorSanitizer (the test
# programs without) in a build folder of their own, and every test run; a sanitizer report
# fails it. SANITIZE_TESTS=REGEX runs only the tests it matches.
sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Release -DKV_SANITIZE=ON \
	  -DKV_WERROR=ON >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@./tools/run-sanitized $(SANITIZE_BUILD) $(JOBS) '$(SANITIZE_TESTS)'

bench: build
	@PACKAGES="$(BENCH_PACKAGES)" ./tools/ensure-packages
	@./bench/run-all $(BIN)

# The programs in PREFIX/lib/kirvello/, links in PREFIX/bin/, manual pages, completion, docs.
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD)

# Removes what the last `make install` from this build folder installed (its manifest).
uninstall:
	@cmake -DMANIFEST="$(abspath $(BUILD))/install_manifest.txt" -DDESTDIR="$(DESTDIR)" \
	  -P dist/uninstall.cmake

# The Debian package kirvello-lite, built from a copy of the source with the distribution's
# own tools (dpkg-buildpackage), into $(BUILD)/.
deb: deps
	@./tools/make-deb $(BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
