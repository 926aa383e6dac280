/*
 * Opens the test twins with dlopen, gathers their exported functions into TestedModule records,
 * and holds the module and decoding path the tests currently work on. The instance lists are built
 * from the list of conversions and a table of paths read from one twin. A fixture hands its
 * instance to use(), which loads the twin on first need, sets its path and then records both as
 * current. The accessors read that shared state and, when nothing was chosen yet, first select the
 * first decoder on its widest path. A broken setup ends the process instead of failing a single
 * test.
 */
#include "tested_module.h"

#include <dlfcn.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string_view>

namespace vel::test {
namespace {

// Aborts because it can also run while suite parameters are being built, when there is no test to
// mark as failed. Being noreturn lets form_of() and widest_path() end on it without a return
// value.
[[noreturn]] void fail(const std::string &message) {
    std::fprintf(stderr, "tested modules: %s\n", message.c_str());
    std::abort();
}

// The form of each target name of the list. A decoder whose target has no
// line here stops the test program, so a new target cannot go untested.
TargetForm form_of(std::string_view target) {
    struct Row {
        std::string_view target;
        TargetForm form;
    };
    // Names are compared whole, so "UTF-16" does not match "UTF-16LE" and the order of the rows is
    // free.
    static constexpr Row kForms[] = {
        {"UCS-2LE", TargetForm::ucs2le}, {"UTF-16LE", TargetForm::utf16le},
        {"UTF-8", TargetForm::utf8},     {"UTF-32LE", TargetForm::utf32le},
        {"UTF-16", TargetForm::utf16},   {"UTF-32", TargetForm::utf32},
    };
    for (const Row &row : kForms) {
        if (row.target == target) return row.form;
    }
    fail("no target form for " + std::string(target) + " (tests/support/tested_module.cpp)");
}

// `Function` is deduced from the pointer passed in, so the cast takes its signature from that
// declaration. dlsym knows no signatures: a declaration that differs from the library's function
// would go unnoticed here.
template <class Function>
void resolve(void *library, const char *file, const char *name, Function *&function) {
    void *symbol = dlsym(library, name);
    if (symbol == nullptr) fail(std::string(file) + " lacks " + name);
    function = reinterpret_cast<Function *>(symbol);
}

// Loads the twin of `listed` once; twins stay loaded for the whole process.
const TestedModule &loaded(const ListedConversion &listed) {
    // The records sit behind unique_ptr, so references handed out earlier, current_module among
    // them, stay valid as the map grows.
    static std::map<std::string_view, std::unique_ptr<TestedModule>> modules;
    std::unique_ptr<TestedModule> &slot = modules[listed.name];
    if (slot) return *slot;
    // RTLD_NOW makes a missing function dependency fail here with a message, not in the middle of
    // a test. The handle is never closed, since the record's pointers lead into the library.
    void *library = dlopen(listed.twin_file, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) fail(std::string("cannot load ") + listed.twin_file + ": " + dlerror());
    auto module = std::make_unique<TestedModule>();
    module->listed = &listed;
    module->form = form_of(listed.to);
    const char *file = listed.twin_file;
    resolve(library, file, "_icv_open", module->open);
    resolve(library, file, "_icv_open_attr", module->open_attr);
    resolve(library, file, "_icv_iconv", module->iconv);
    resolve(library, file, "_icv_iconvctl", module->iconvctl);
    resolve(library, file, "_icv_iconvstr", module->iconvstr);
    resolve(library, file, "_icv_close", module->close);
    resolve(library, file, "__icv_illegal", module->illegal);
    resolve(library, file, "__icv_invalid", module->invalid);
    resolve(library, file, "__icv_non_identical", module->non_identical);
    resolve(library, file, "__replace_hex", module->replace_hex);
    resolve(library, file, "__replace_invalid", module->replace_invalid);
    resolve(library, file, "__replace_hex_utf32", module->replace_hex_utf32);
    resolve(library, file, "__replace_invalid_utf32", module->replace_invalid_utf32);
    resolve(library, file, "__restore_hex_ucs", module->restore_hex_ucs);
    resolve(library, file, "__restore_hex_ascii", module->restore_hex_ascii);
    resolve(library, file, "vel_test_use_decoder_path", module->use_decoder_path);
    resolve(library, file, "vel_test_decoder_path_in_use", module->decoder_path_in_use);
    resolve(library, file, "vel_test_watch_allocations", module->watch_allocations);
    resolve(library, file, "vel_test_allocations_seen", module->allocations_seen);
    // Stored only once complete; every failure above aborts, so no later call can find a
    // half-filled record.
    slot = std::move(module);
    return *slot;
}

// A filter that accepts nothing gives an empty vector; only a list without a single decoder is
// fatal, which is why `any` is set before the filter is asked.
std::vector<const ListedConversion *> listed_decoders(ConversionFilter keep = nullptr) {
    std::vector<const ListedConversion *> listed;
    bool any = false;
    for (const ListedConversion &conversion : kListedConversions) {
        if (std::string_view(conversion.kind) != "decoder") continue;
        any = true;
        if (keep == nullptr || keep(conversion)) listed.push_back(&conversion);
    }
    if (!any) fail("the list of conversions has no decoder");
    return listed;
}

// Parallel vectors: the position in both is the path number the twins' entries take.
struct PathTable {
    std::vector<std::string> names;
    std::vector<bool> available;
};

// Asked of the first decoder's twin: every twin is built from the same
// choice of paths.
const PathTable &path_table() {
    static const PathTable table = [] {
        const ListedConversion &first = *listed_decoders().front();
        void *library = dlopen(first.twin_file, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) fail(std::string("cannot load ") + first.twin_file);
        const char *(*name_of)(int) = nullptr;
        int (*available)(int) = nullptr;
        resolve(library, first.twin_file, "vel_test_decoder_path_name", name_of);
        resolve(library, first.twin_file, "vel_test_decoder_path_available", available);
        PathTable paths;
        // A null name marks the end of the paths. Names are copied because the library is closed
        // below.
        for (int index = 0; name_of(index) != nullptr; ++index) {
            paths.names.emplace_back(name_of(index));
            paths.available.push_back(available(index) != 0);
        }
        dlclose(library);
        return paths;
    }();
    return table;
}

int widest_path() {
    const PathTable &paths = path_table();
    // Counts down without wrapping below zero: with three paths of which the last is unavailable,
    // index 2 is skipped and 1 is returned.
    for (size_t index = paths.names.size(); index-- > 0;) {
        if (paths.available[index]) return static_cast<int>(index);
    }
    fail("no decoding path is available");
}

// A null conversion, with path -1, means nothing was chosen yet; use() sets both variables
// together.
ModuleOnPath current_instance{nullptr, -1};
const TestedModule *current_module = nullptr;

// Says once, at the start of the run, which decoding paths the processor
// lacks: their instances were not made.
class PathReport : public testing::Environment {
  public:
    void SetUp() override {
        std::string lacking;
        for (size_t index = 0; index < decoder_path_names().size(); ++index) {
            if (!decoder_path_available(static_cast<int>(index)))
                lacking += " " + decoder_path_names()[index];
        }
        if (!lacking.empty())
            std::printf("Decoding paths not tested, the processor lacks them:%s\n",
                        lacking.c_str());
    }
};
// The initialiser registers the environment before main() runs the tests; GoogleTest owns and
// deletes the object.
[[maybe_unused]] testing::Environment *const kPathReport =
    testing::AddGlobalTestEnvironment(new PathReport);

}  // namespace

const std::vector<std::string> &decoder_path_names() {
    return path_table().names;
}

bool decoder_path_available(int path) {
    // The sign is checked before the cast, which would turn -1 into a huge index.
    return path >= 0 && static_cast<size_t>(path) < path_table().available.size() &&
           path_table().available[path];
}

// Reads the list alone, so no twin is loaded for it.
TargetForm target_form_of(const ListedConversion &conversion) {
    return form_of(conversion.to);
}

std::vector<ModuleOnPath> decoders_on_every_path(ConversionFilter keep) {
    std::vector<ModuleOnPath> instances;
    for (const ListedConversion *conversion : listed_decoders(keep)) {
        // Widest path first within each decoder: with paths 0 and 1 available, A and B give A/1,
        // A/0, B/1, B/0.
        for (int path = static_cast<int>(decoder_path_names().size()); path-- > 0;) {
            if (decoder_path_available(path)) instances.push_back({conversion, path});
        }
    }
    return instances;
}

std::vector<ModuleOnPath> decoders(ConversionFilter keep) {
    std::vector<ModuleOnPath> instances;
    for (const ListedConversion *conversion : listed_decoders(keep))
        instances.push_back({conversion, widest_path()});
    return instances;
}

void use(const ModuleOnPath &instance) {
    const TestedModule &chosen = loaded(*instance.conversion);
    // Set on every call, even for a twin already loaded, as an earlier test may have left it on
    // another path.
    chosen.use_decoder_path(instance.path);
    current_instance = instance;
    current_module = &chosen;
}

const TestedModule &module() {
    // use() copies the instance, and its conversion pointer leads into the list, so the temporary
    // vector may go.
    if (current_module == nullptr) use(decoders().front());
    return *current_module;
}

const char *current_decoder_path() {
    if (current_instance.conversion == nullptr) use(decoders().front());
    return decoder_path_names()[current_instance.path].c_str();
}

std::string instance_name(const ModuleOnPath &instance) {
    std::string name =
        std::string(instance.conversion->name) + "_" + decoder_path_names()[instance.path];
    // GoogleTest accepts only letters, digits and underscores in parameter names: "A-B" on "avx2"
    // becomes "A_B_avx2". The cast matters because isalnum is undefined for negative char values.
    for (char &c : name) {
        if (!(std::isalnum(static_cast<unsigned char>(c)))) c = '_';
    }
    return name;
}

void PrintTo(const ModuleOnPath &instance, std::ostream *out) {
    *out << instance.conversion->name << " on " << decoder_path_names()[instance.path];
}

}  // namespace vel::test
