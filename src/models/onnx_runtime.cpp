/*
 * Loads ONNX Runtime with dlopen, keeps one API table and one environment for the process, and
 * builds and runs sessions on them. The path of the verified library goes to
 * init_onnx_environment, which must succeed before a session can be built; build_entity_session
 * chains these steps in the order needed. A run wraps the caller's buffers as tensors, calls the
 * runtime and copies the float outputs into vectors. Calls that answer a status go through
 * status_text, which frees it, and raw handles pass into unique_ptrs whose deleters look up the
 * release function in the shared API table.
 */
#include "models/onnx_runtime.hpp"

#include <dlfcn.h>
#include <onnxruntime_c_api.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "base/format.hpp"
#include "base/task_pool.hpp"
#include "base/text.hpp"
#include "models/manifest.hpp"
#include "models/paths.hpp"

namespace tw::models {

namespace fs = std::filesystem;

namespace {

// The API level the headers describe; newer runtimes still offer it.
constexpr uint32_t kApiVersion = ORT_API_VERSION;

std::mutex g_path_mu;
std::optional<fs::path> g_runtime_path;  // guarded by g_path_mu

// The loaded runtime and its environment; both are created once and live until the
// process ends.
std::mutex g_runtime_mu;
const OrtApi* g_api = nullptr;  // guarded by g_runtime_mu for writing; read after init
OrtEnv* g_env = nullptr;        // guarded by g_runtime_mu

// Null until init_onnx_environment has loaded a runtime. It takes g_runtime_mu, which is not
// recursive, so neither this nor one of the deleters below may run on a thread that already holds
// that mutex.
const OrtApi* api() {
  std::lock_guard lock(g_runtime_mu);
  return g_api;
}

// Takes over a status: its message, or nothing for success.
std::optional<std::string> status_text(const OrtApi* a, OrtStatus* status) {
  // A null status is how the C API reports success.
  if (!status) return std::nullopt;
  // The message belongs to the status, so it is copied before the status is released.
  std::string msg = a->GetErrorMessage(status);
  a->ReleaseStatus(status);
  return msg;
}

// "1.30.0" → (1, 30); anything else → nothing.
std::optional<std::pair<int, int>> major_minor(std::string_view v) {
  // from_chars stops at the first character that is no digit: "1.30.0" gives 1 and stops at the
  // dot, then gives 30 and stops at the second dot. Text after the minor number is not looked at.
  int major = 0, minor = 0;
  auto r1 = std::from_chars(v.data(), v.data() + v.size(), major);
  // The end is tested before the character is read, so a bare "1" answers nothing without reading
  // past the view.
  if (r1.ec != std::errc() || r1.ptr == v.data() + v.size() || *r1.ptr != '.') return std::nullopt;
  auto r2 = std::from_chars(r1.ptr + 1, v.data() + v.size(), minor);
  if (r2.ec != std::errc()) return std::nullopt;
  return std::pair{major, minor};
}

// The release functions are entries of a table known only at run time, so `Release` names the
// member of OrtApi and the table is fetched when the object is destroyed.
template <class T, auto Release>
struct OrtDeleter {
  void operator()(T* p) const {
    if (p) (api()->*Release)(p);
  }
};

using SessionOptionsPtr =
    std::unique_ptr<OrtSessionOptions, OrtDeleter<OrtSessionOptions, &OrtApi::ReleaseSessionOptions>>;
using SessionPtr = std::unique_ptr<OrtSession, OrtDeleter<OrtSession, &OrtApi::ReleaseSession>>;
using ValuePtr = std::unique_ptr<OrtValue, OrtDeleter<OrtValue, &OrtApi::ReleaseValue>>;
using RunOptionsPtr = std::unique_ptr<OrtRunOptions, OrtDeleter<OrtRunOptions, &OrtApi::ReleaseRunOptions>>;
using MemoryInfoPtr = std::unique_ptr<OrtMemoryInfo, OrtDeleter<OrtMemoryInfo, &OrtApi::ReleaseMemoryInfo>>;
using ShapeInfoPtr = std::unique_ptr<OrtTensorTypeAndShapeInfo,
                                     OrtDeleter<OrtTensorTypeAndShapeInfo, &OrtApi::ReleaseTensorTypeAndShapeInfo>>;

using ArenaCfgPtr = std::unique_ptr<OrtArenaCfg, OrtDeleter<OrtArenaCfg, &OrtApi::ReleaseArenaCfg>>;

// The one CPU pool of the `Shared` sessions, registered on the environment once; a
// failure is kept and answered to every later session that asks for it.
std::optional<std::string> shared_pool(const OrtApi* a, OrtEnv* env) {
  static std::mutex mu;
  static bool registered = false;
  static std::optional<std::string> failure;
  // Held during the whole registration, so a second session waits for the outcome. The deleters
  // below take g_runtime_mu while this lock is held; a caller that already held g_runtime_mu would
  // deadlock.
  std::lock_guard lock(mu);
  if (registered) return failure;
  if (!env) return std::string("no ONNX Runtime environment");
  // Set before the attempt, so an error below is final for the process. A missing environment
  // returned earlier and leaves the next call free to try.
  registered = true;
  // The runtime's own growth (regions doubling in size), which reuse favours: a region
  // per request left large runs scattered over many small ones.
  const char* keys[] = {"arena_extend_strategy"};
  const size_t values[] = {0};
  OrtArenaCfg* cfg_raw = nullptr;
  if (auto e = status_text(a, a->CreateArenaCfgV2(keys, values, 1, &cfg_raw))) return failure = e;
  ArenaCfgPtr cfg(cfg_raw);
  OrtMemoryInfo* mi_raw = nullptr;
  if (auto e = status_text(a, a->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &mi_raw)))
    return failure = e;
  MemoryInfoPtr mi(mi_raw);
  // Success stores nullopt in `failure`, which later calls then answer as "no error".
  return failure = status_text(a, a->CreateAndRegisterAllocator(env, mi.get(), cfg.get()));
}

}  // namespace

std::optional<fs::path> onnx_runtime_path() {
  {
    // A path that was kept earlier is answered without another lookup or check.
    std::lock_guard lock(g_path_mu);
    if (g_runtime_path) return g_runtime_path;
  }
  auto found = resolve_model_path(kOnnxRuntimeLibrary);
  if (!found) return std::nullopt;
  auto verified = read_verified_model(*found, kOnnxRuntimeLibrary);
  if (!verified) return std::nullopt;
  // The lock was not held during the lookup and the check, so two first callers may both do that
  // work and both arrive here; the later store replaces the earlier one.
  std::lock_guard lock(g_path_mu);
  g_runtime_path = *verified;
  return g_runtime_path;
}

std::optional<std::string> init_onnx_environment(const fs::path& library) {
  // Held over loading and environment creation, so threads that start together load the runtime
  // once: the others wait and then find both pointers set.
  std::lock_guard lock(g_runtime_mu);
  // The pointer stays null after a failure, so the next call tries the load again. Once it is set,
  // `library` is no longer looked at.
  if (!g_api) {
    // A bare file name would make the loader search the system's library folders; only
    // the verified file may be loaded.
    std::error_code ec;
    fs::path absolute = fs::absolute(library, ec);
    if (ec) return format("{}: {}", library.string(), ec.message());
    // Never unloaded: the runtime's thread pools and static state outlive any session.
    void* handle = ::dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* err = ::dlerror();
      return format("{}: cannot load: {}", absolute.string(), err ? err : "unknown error");
    }
    using GetApiBase = const OrtApiBase* (*)();
    // The one symbol looked up by name; every other function is reached through the tables it
    // leads to.
    auto get_base = reinterpret_cast<GetApiBase>(::dlsym(handle, "OrtGetApiBase"));
    if (!get_base) return format("{}: does not export OrtGetApiBase", absolute.string());
    const OrtApiBase* base = get_base();
    const char* version = base && base->GetVersionString ? base->GetVersionString() : nullptr;
    // A missing version becomes empty text, which major_minor refuses, so an unknown version is
    // treated like one that is too old.
    std::string version_text = version ? version : "";
    auto mm = major_minor(version_text);
    // Pairs compare the major number first: with a minimum of (1, 24), 1.23 is refused, while 1.24
    // and 2.0 pass.
    if (!mm || *mm < std::pair{kOnnxRuntimeMinMajor, kOnnxRuntimeMinMinor}) {
      return format("{}: ONNX Runtime {} is older than {}.{}", absolute.string(),
                    version_text.empty() ? "of unknown version" : version_text, kOnnxRuntimeMinMajor,
                    kOnnxRuntimeMinMinor);
    }
    // `base` cannot be null here: a null one would have left the version text empty and been
    // refused above.
    const OrtApi* a = base->GetApi(kApiVersion);
    if (!a) return format("{}: ONNX Runtime {} does not offer API {}", absolute.string(), version_text, kApiVersion);
    // Published only after every check has passed, so api() does not hand out the table of a
    // refused library.
    g_api = a;
  }
  // Tested apart from the load: if the environment could not be created, a later call tries that
  // again without loading the library a second time.
  if (!g_env) {
    // Its outcome is not examined: session creation reports a missing environment.
    OrtEnv* env = nullptr;
    // The text is dropped, but the call is still needed because it releases the status.
    status_text(g_api, g_api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "default", &env));
    g_env = env;
  }
  return std::nullopt;
}

// Zero and text that is not a number fall through to the processor count; a larger number than
// INT_MAX is cut to it, as the runtime takes the count as an int.
uint32_t ner_threads_from(const char* env_value, unsigned processors) {
  if (env_value) {
    if (auto v = text::parse_unsigned_decimal(env_value); v && *v > 0) {
      return static_cast<uint32_t>(std::min<uint64_t>(*v, INT_MAX));
    }
  }
  if (processors == 0) return 2;
  // 8 processors give 6 threads, 4 give 2, and 3 or fewer give 1; the test also keeps the unsigned
  // subtraction from wrapping.
  return processors > 3 ? processors - 2 : 1;
}

// The processors this process may run on: under an affinity mask the machine's count
// would start more threads than there are cores to run them.
uint32_t ner_threads() { return ner_threads_from(std::getenv("VX_NER_THREADS"), usable_processors()); }

// Keeps the runtime's C types out of the header, so its users need not include them.
struct OnnxSession::Impl {
  SessionPtr session;
  // The runtime's CPU pool frees the regions a run no longer uses when the run ends.
  bool shrink_after_run = false;
};

OnnxSession::OnnxSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, because unique_ptr needs the full type to destroy it. A
// session that was moved from has a null impl_ and must not be run.
OnnxSession::OnnxSession(OnnxSession&&) noexcept = default;
OnnxSession& OnnxSession::operator=(OnnxSession&&) noexcept = default;
OnnxSession::~OnnxSession() = default;

// Calls run_steps without a release and keeps only the text of a failure; the step and index are
// dropped.
std::expected<std::vector<FloatTensor>, std::string> OnnxSession::run(std::span<const InputTensor> inputs,
                                                                      std::span<const std::string> output_names) const {
  auto out = run_steps(inputs, output_names);
  if (!out) return std::unexpected(std::move(out.error().text));
  return std::move(*out);
}

std::expected<std::vector<FloatTensor>, RunFailure> OnnxSession::run_steps(
    std::span<const InputTensor> inputs, std::span<const std::string> output_names, bool release) const {
  using Step = RunFailure::Step;
  auto failed = [](Step step, size_t index, std::string text) {
    return std::unexpected(RunFailure{step, index, std::move(text)});
  };
  const OrtApi* a = api();
  OrtMemoryInfo* mi_raw = nullptr;
  if (auto e = status_text(a, a->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &mi_raw)))
    return failed(Step::Run, 0, *e);
  MemoryInfoPtr mi(mi_raw);

  // `values` owns the tensors, while `value_ptrs` and `names` list them in the same order for the
  // C call. The three must grow together, since Run pairs names and values by position.
  std::vector<ValuePtr> values;
  std::vector<const OrtValue*> value_ptrs;
  std::vector<const char*> names;
  for (const auto& in : inputs) {
    OrtValue* v = nullptr;
    OrtStatus* st = nullptr;
    if (const auto* ints = std::get_if<std::vector<int64_t>>(&in.data)) {
      // The tensor is a view on the caller's vector and nothing is copied, so `inputs` must stay
      // alive and unchanged until Run returns. The const_cast only satisfies the C signature.
      st = a->CreateTensorWithDataAsOrtValue(mi.get(), const_cast<int64_t*>(ints->data()),
                                             ints->size() * sizeof(int64_t), in.shape.data(), in.shape.size(),
                                             ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &v);
    } else if (const auto* bools = std::get_if<BoolValues>(&in.data)) {
      // The buffer length is given in bytes, which for one-byte booleans equals the number of
      // values.
      st = a->CreateTensorWithDataAsOrtValue(mi.get(), const_cast<uint8_t*>(bools->values.data()),
                                             bools->values.size(), in.shape.data(), in.shape.size(),
                                             ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL, &v);
    } else {
      const auto& floats = std::get<std::vector<float>>(in.data);
      st = a->CreateTensorWithDataAsOrtValue(mi.get(), const_cast<float*>(floats.data()), floats.size() * sizeof(float),
                                             in.shape.data(), in.shape.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &v);
    }
    // A failed input is never added, so the size of `values` is its index: when the third input
    // fails, two are stored and the index is 2.
    if (auto e = status_text(a, st)) return failed(Step::Input, values.size(), *e);
    values.emplace_back(v);
    value_ptrs.push_back(v);
    names.push_back(in.name.c_str());
  }
  std::vector<const char*> out_names;
  for (const auto& n : output_names) out_names.push_back(n.c_str());
  // Null entries make the runtime allocate the output tensors itself; the caller then has to
  // release them.
  std::vector<OrtValue*> outs(output_names.size(), nullptr);
  RunOptionsPtr run_options;
  // The options exist only when memory is to be handed back. Otherwise the pointer stays null,
  // which Run takes as its defaults.
  if (impl_->shrink_after_run || release) {
    OrtRunOptions* ro = nullptr;
    if (auto e = status_text(a, a->CreateRunOptions(&ro))) return failed(Step::Run, 0, *e);
    run_options.reset(ro);
    if (auto e = status_text(a, a->AddRunConfigEntry(ro, "memory.enable_memory_arena_shrinkage", "cpu:0")))
      return failed(Step::Run, 0, *e);
  }
  auto run_status = a->Run(impl_->session.get(), run_options.get(), names.data(), value_ptrs.data(), value_ptrs.size(),
                           out_names.data(), out_names.size(), outs.data());
  // The outputs get their owners before the status is examined, so whatever a failed run left in
  // `outs` is released too.
  std::vector<ValuePtr> owned;
  for (auto* o : outs) owned.emplace_back(o);
  if (auto e = status_text(a, run_status)) return failed(Step::Run, 0, *e);

  std::vector<FloatTensor> result;
  for (size_t i = 0; i < owned.size(); ++i) {
    if (!owned[i]) return failed(Step::Output, i, format("output `{}` missing", output_names[i]));
    OrtTensorTypeAndShapeInfo* info_raw = nullptr;
    if (auto e = status_text(a, a->GetTensorTypeAndShape(owned[i].get(), &info_raw))) return failed(Step::Output, i, *e);
    ShapeInfoPtr info(info_raw);
    ONNXTensorElementDataType type{};
    size_t dims = 0, count = 0;
    if (auto e = status_text(a, a->GetTensorElementType(info.get(), &type))) return failed(Step::Output, i, *e);
    // The buffer is read through a float pointer further down, so another element type must be
    // refused first or its bytes would be misread as floats.
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
      return failed(Step::Output, i, format("output `{}` is not a float tensor", output_names[i]));
    }
    // The number of dimensions is asked first because GetDimensions fills an array the caller has
    // already sized.
    if (auto e = status_text(a, a->GetDimensionsCount(info.get(), &dims))) return failed(Step::Output, i, *e);
    FloatTensor t;
    t.shape.resize(dims);
    if (auto e = status_text(a, a->GetDimensions(info.get(), t.shape.data(), dims))) return failed(Step::Output, i, *e);
    // The element count is the product of the dimensions: a shape of 1, 4, 9 gives 36 floats.
    if (auto e = status_text(a, a->GetTensorShapeElementCount(info.get(), &count))) return failed(Step::Output, i, *e);
    float* data = nullptr;
    if (auto e = status_text(a, a->GetTensorMutableData(owned[i].get(), reinterpret_cast<void**>(&data)))) {
      return failed(Step::Output, i, *e);
    }
    // Copied because the buffer belongs to the OrtValue, which is released when `owned` goes out
    // of scope.
    t.data.assign(data, data + count);
    result.push_back(std::move(t));
  }
  return result;
}

std::expected<std::vector<std::string>, std::string> OnnxSession::output_names() const {
  const OrtApi* a = api();
  size_t count = 0;
  if (auto e = status_text(a, a->SessionGetOutputCount(impl_->session.get(), &count))) return std::unexpected(*e);
  // This allocator belongs to the runtime and is not released here.
  OrtAllocator* alloc = nullptr;
  if (auto e = status_text(a, a->GetAllocatorWithDefaultOptions(&alloc))) return std::unexpected(*e);
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    if (auto e = status_text(a, a->SessionGetOutputName(impl_->session.get(), i, alloc, &name))) {
      return std::unexpected(*e);
    }
    // The name was allocated with `alloc`, so it is copied first and then given back to that same
    // allocator; an error from the free is ignored.
    names.emplace_back(name);
    (void)status_text(a, a->AllocatorFree(alloc, name));
  }
  return names;
}

std::expected<OnnxSession, CommandError> build_onnx_session(std::string_view model_bytes, uint32_t intra_op_threads,
                                                            std::string_view load_error_prefix, SessionMemory memory) {
  const OrtApi* a = api();
  OrtEnv* env = nullptr;
  {
    // api() was called before this block because it takes the same mutex; calling it inside would
    // deadlock.
    std::lock_guard lock(g_runtime_mu);
    env = g_env;
  }
  if (!a) return std::unexpected(CommandError::msg(format("ort builder: {}", "ONNX Runtime is not loaded")));
  OrtSessionOptions* opts_raw = nullptr;
  if (auto e = status_text(a, a->CreateSessionOptions(&opts_raw))) {
    return std::unexpected(CommandError::msg(format("ort builder: {}", *e)));
  }
  SessionOptionsPtr opts(opts_raw);
  // Level 3 (layout optimisations), one above ORT_ENABLE_EXTENDED; not ORT_ENABLE_ALL (99),
  // whose further rewrites the models were not validated with.
  if (auto e =
          status_text(a, a->SetSessionGraphOptimizationLevel(opts.get(), static_cast<GraphOptimizationLevel>(3)))) {
    return std::unexpected(CommandError::msg(format("ort opt: {}", *e)));
  }
  // 0 is raised to 1, because the runtime reads 0 as leave to choose its own count; the upper
  // bound keeps the cast to int in range.
  int threads = static_cast<int>(std::clamp<uint32_t>(intra_op_threads, 1, INT_MAX));
  if (auto e = status_text(a, a->SetIntraOpNumThreads(opts.get(), threads))) {
    return std::unexpected(CommandError::msg(format("ort threads: {}", *e)));
  }
  // Applies to Unplanned, Released and Shared alike. What sets the last two further apart follows:
  // the shared pool just below, and the flag set on the Impl at the end.
  if (memory != SessionMemory::Pooled) {
    if (auto e = status_text(a, a->DisableMemPattern(opts.get())))
      return std::unexpected(CommandError::msg(format("ort builder: {}", *e)));
  }
  if (memory == SessionMemory::Shared) {
    // The pool has to be on the environment before the session is created, since the session is
    // told to take its allocators from there.
    if (auto e = shared_pool(a, env)) return std::unexpected(CommandError::msg(format("ort builder: {}", *e)));
    for (const auto& [key, value] :
         {std::pair{"session.use_env_allocators", "1"}, std::pair{"session.intra_op.allow_spinning", "0"}}) {
      if (auto e = status_text(a, a->AddSessionConfigEntry(opts.get(), key, value)))
        return std::unexpected(CommandError::msg(format("ort builder: {}", *e)));
    }
  }
  OrtSession* session = nullptr;
  if (auto e = status_text(
          a, a->CreateSessionFromArray(env, model_bytes.data(), model_bytes.size(), opts.get(), &session))) {
    return std::unexpected(CommandError::msg(format("{}: {}", load_error_prefix, *e)));
  }
  auto impl = std::make_unique<OnnxSession::Impl>();
  // From here the session has an owner; the steps above only had the options to release on an
  // early return.
  impl->session.reset(session);
  // Only Released shrinks after every run; sessions of the other kinds do so when a caller passes
  // `release` to run_steps.
  impl->shrink_after_run = memory == SessionMemory::Released;
  return OnnxSession(std::move(impl));
}

std::expected<OnnxSession, CommandError> build_entity_session(std::string_view model_bytes,
                                                              std::string_view load_error_prefix) {
  auto lib = onnx_runtime_path();
  if (!lib) return std::unexpected(CommandError::msg("no onnxruntime lib path"));
  // Cheap once the runtime is loaded: it then takes the lock, finds both pointers set and returns.
  if (auto e = init_onnx_environment(*lib)) {
    return std::unexpected(CommandError::msg(format("ort init (load-dynamic): {}", *e)));
  }
  // No memory mode is passed, so entity sessions are Pooled.
  return build_onnx_session(model_bytes, ner_threads(), load_error_prefix);
}

}  // namespace tw::models
