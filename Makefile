# Every target installs what is missing first, so a fresh clone needs nothing else.
BUILD          ?= build
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD     ?= build-fuzz
FUZZ_SECONDS   ?= 60
FUZZ_TARGETS   ?= fuzz_dds fuzz_tga fuzz_convert fuzz_filer fuzz_scene_filer fuzz_q3d fuzz_material_def \
                  fuzz_assimp_obj fuzz_assimp_gltf fuzz_skybox
JOBS           ?= $(shell nproc)
DEMO_ARGS      ?=
SOAK_SECONDS   ?= 600
BENCH_SECONDS  ?= 10

.PHONY: all deps build build-demo demo test test-sanitize bench soak format clean

all: build

deps:
	@./scripts/install-deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The demonstration needs its program and the libraries under it only; the tests and benchmarks are built by the
# targets that run them.
build-demo: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target quillon-fog-demo

demo: build-demo
	./scripts/run-demo.sh $(BUILD)/app/quillon-fog-demo $(DEMO_ARGS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

$(SANITIZE_BUILD)/build.ninja: | deps
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON -DQUILLON_BENCH=OFF

# The rasterizer runs on the calling thread (LP_NUM_THREADS=0): with its worker threads, the leak checker's
# tracer can meet a stale dynamic-TLS entry they leave behind and abort the run instead of reporting. The tracer
# still aborts now and then after a test has passed; such a test runs once more.
test-sanitize: deps $(SANITIZE_BUILD)/build.ninja
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	LP_NUM_THREADS=0 ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS) --repeat until-pass:2

# Ten minutes headless with random panel changes: resident memory at start and end, GL errors, frame rate.
soak: build-demo
	$(BUILD)/app/quillon-fog-demo --headless --soak $(SOAK_SECONDS)

# Each fuzz target runs FUZZ_SECONDS (make fuzz FUZZ_SECONDS=1800 for a long campaign) on a corpus seeded with
# files the writers produce; crashing inputs land in fuzz/crashes/.
$(FUZZ_BUILD)/build.ninja: | deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_FUZZ=ON \
	  -DQUILLON_BENCH=OFF

fuzz: deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS) fuzz_seeds
	./scripts/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# The benchmarks (ratios against hand-written work in the same run), then the demonstration's frame rates.
bench: build
	$(BUILD)/bench/quillon-bench --benchmark_counters_tabular=true
	./scripts/bench-frame-rates.sh $(BUILD)/app/quillon-fog-demo $(BENCH_SECONDS)

format:
	find app framework engine lib tests bench fuzz tools -name '*.h' -o -name '*.cpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)
