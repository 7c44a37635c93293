# Set-up, build and run of Kirvello Lite; `make run` and `make test` are all a newcomer needs.
# `make install` (PREFIX, DESTDIR), `make uninstall` and `make deb` install it as a program.
# The architecture built for: the machine's own, or with ARCH=arm64, armhf or i386 on an amd64
# machine a cross build with Debian's cross compiler and multiarch libraries, in build-ARCH/,
# whose suite (make test ARCH=...) runs under qemu-user (i386 natively).
NATIVE_ARCH := $(shell dpkg --print-architecture 2>/dev/null)
ARCH     ?= $(NATIVE_ARCH)
BUILD    ?= $(if $(filter $(ARCH),$(NATIVE_ARCH)),build,build-$(ARCH))
BIN      := $(BUILD)/bin
ARGS     ?=
PREFIX   ?= /usr/local
DESTDIR  ?=
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
# The compiler of kv34.exe, the machine's 32-bit program: on a 64-bit machine a cross compiler
# (or, on amd64, the host compiler's 32-bit mode where g++-multilib is there); on a 32-bit
# machine the build's own compiler.
CXX32_PACKAGES_amd64 := g++-i686-linux-gnu|g++-multilib
CXX32_PACKAGES_arm64 := g++-arm-linux-gnueabihf
# A cross build's compiler, the libraries of the architecture built for, and its emulator.
CROSS_TRIPLET_i386  := i686-linux-gnu
CROSS_TRIPLET_arm64 := aarch64-linux-gnu
CROSS_TRIPLET_armhf := arm-linux-gnueabihf
ifneq ($(ARCH),$(NATIVE_ARCH))
  ifeq ($(wildcard cmake/toolchains/$(ARCH).cmake),)
    $(error ARCH=$(ARCH): the cross builds are for arm64, armhf and i386)
  endif
  CMAKE_OPTIONS += -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/$(ARCH).cmake
  CROSS_BUILD_PACKAGES := g++-$(CROSS_TRIPLET_$(ARCH)) \
                          $(addsuffix :$(ARCH),libncurses-dev libasound2-dev libsqlite3-dev)
  CROSS_TEST_PACKAGES  := $(addsuffix :$(ARCH),libgtest-dev libstdc++6 libasound2-plugins) \
                          $(if $(filter arm64 armhf,$(ARCH)),qemu-user-static)
  CROSS_DEB_PACKAGES   := crossbuild-essential-$(ARCH) pkg-config:$(ARCH)
endif
# The Debian packages each goal needs, as lists that grow by appending (TEST_PACKAGES += ...).
# Building (make, make run, make install) needs only BUILD_PACKAGES; make deb adds the
# distribution's packaging tools; make test, make bench and make sanitize add the test
# toolchain. None of the lists holds a package that installs a service that starts by itself:
# the programs of such packages that the tests run are in TEST_PROGRAMS, unpacked into the
# build folder from their packages (tools/unpack-programs) and never installed.
BUILD_PACKAGES := cmake make g++ $(CXX32_PACKAGES_$(ARCH)) pkg-config libncurses-dev \
                  libasound2-dev libsqlite3-dev nlohmann-json3-dev $(CROSS_BUILD_PACKAGES)
DEB_PACKAGES   := $(BUILD_PACKAGES) build-essential dpkg-dev debhelper $(CROSS_DEB_PACKAGES)
TEST_PACKAGES  := $(DEB_PACKAGES) libgtest-dev tmux binutils valgrind util-linux \
                  clang-format-14 lintian man-db mandoc bash-completion ncurses-term \
                  pulseaudio pulseaudio-utils libasound2-plugins $(CROSS_TEST_PACKAGES)
TEST_PROGRAMS  := prometheus:usr/bin/promtool \
                  prometheus-node-exporter:usr/bin/prometheus-node-exporter
TEST_PROGRAM_DIR = $(BUILD)/test-programs
# The list the goal asks for; PACKAGES= on the command line checks none.
PACKAGES        = $(BUILD_PACKAGES)
deb: PACKAGES   = $(DEB_PACKAGES)
test bench sanitize: PACKAGES = $(TEST_PACKAGES)

SANITIZE_BUILD ?= build-sanitize
SANITIZE_TESTS ?=

.PHONY: all deps build run test bench sanitize install uninstall deb clean

all: build

deps:
	@PACKAGES="$(PACKAGES)" ./tools/ensure-packages
	$(if $(UNPACK),@./tools/unpack-programs $(TEST_PROGRAM_DIR) $(TEST_PROGRAMS))

# make test (and CI through it) builds with warnings as errors; a plain build keeps the
# setting the build folder has, off in a new one. The tests and benchmarks are configured for
# make test and make bench; a build, a run or an install keeps what the build folder has, and
# in a new folder builds the programs alone, so that it needs only the build packages.
test: CMAKE_OPTIONS += -DKV_WERROR=ON
test bench: CMAKE_OPTIONS += -DBUILD_TESTING=ON
TESTING_OPTION = $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DBUILD_TESTING=OFF)
test bench: TESTING_OPTION =
test bench: UNPACK = yes

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
	  $(TESTING_OPTION) $(CMAKE_OPTIONS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@cd $(BIN) && ./kvlite $(ARGS)

# A suite of another architecture needs the kernel to hand its programs to qemu-user.
test: build
	@./tools/qemu-binfmt $(ARCH)
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# kvlite, kvrate and the tests with AddressSanitizer and UndefinedBehaviorSanitizer (the test
# programs without) in a build folder of their own, and every test run; a sanitizer report
# fails it. SANITIZE_TESTS=REGEX runs only the tests it matches.
sanitize: deps
	@./tools/unpack-programs $(SANITIZE_BUILD)/test-programs $(TEST_PROGRAMS)
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Release -DKV_SANITIZE=ON \
	  -DKV_WERROR=ON -DBUILD_TESTING=ON >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@./tools/run-sanitized $(SANITIZE_BUILD) $(JOBS) '$(SANITIZE_TESTS)'

bench: build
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
	@ARCH=$(ARCH) ./tools/make-deb $(BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
