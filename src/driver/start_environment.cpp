#include "driver/start_environment.hpp"

#include <cstdlib>
#include <cstring>

namespace quellarion {

namespace {

constexpr char kWait[] = "OMP_WAIT_POLICY=";
char kPassive[] = "OMP_WAIT_POLICY=passive";
constexpr char kTunables[] = "GLIBC_TUNABLES=";
constexpr char kHugePages[] = "glibc.malloc.hugetlb=";

bool starts_with(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// Whether the tunables list (after "GLIBC_TUNABLES=") names the huge-page setting.
bool names_huge_pages(const char* list) {
    for (const char* at = list; *at != '\0';) {
        if (starts_with(at, kHugePages)) return true;
        const char* next = std::strchr(at, ':');
        if (next == nullptr) break;
        at = next + 1;
    }
    return false;
}

// "GLIBC_TUNABLES=" + own + (":" if own) + "glibc.malloc.hugetlb=1".
char* huge_page_tunables(const char* own) {
    const std::size_t own_len = std::strlen(own);
    const std::size_t size = sizeof kTunables - 1 + own_len + 1 + sizeof kHugePages - 1 + 2;
    char* text = static_cast<char*>(std::malloc(size));
    if (text == nullptr) return nullptr;
    char* at = text;
    const auto put = [&at](const char* part, std::size_t len) {
        std::memcpy(at, part, len);
        at += len;
    };
    put(kTunables, sizeof kTunables - 1);
    put(own, own_len);
    if (own_len > 0) put(":", 1);
    put(kHugePages, sizeof kHugePages - 1);
    put("1", 2);  // with its terminator
    return text;
}

}  // namespace

char** start_environment(char** envp, bool secure) {
    if (envp == nullptr) return nullptr;
    std::size_t count = 0;
    bool wait_chosen = false;
    char* tunables = nullptr;
    for (; envp[count] != nullptr; ++count) {
        if (starts_with(envp[count], kWait)) wait_chosen = true;
        if (starts_with(envp[count], kTunables)) tunables = envp[count];
    }
    const bool pages_chosen = secure || (tunables && names_huge_pages(tunables + sizeof kTunables - 1));
    if (wait_chosen && pages_chosen) return nullptr;
    char** env = static_cast<char**>(std::malloc(sizeof(char*) * (count + 3)));
    if (env == nullptr) return nullptr;
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!pages_chosen && envp[i] == tunables) continue;  // replaced below
        env[n++] = envp[i];
    }
    if (!wait_chosen) env[n++] = kPassive;
    if (!pages_chosen) {
        char* pages = huge_page_tunables(tunables ? tunables + sizeof kTunables - 1 : "");
        if (pages == nullptr) {
            std::free(env);
            return nullptr;
        }
        env[n++] = pages;
    }
    env[n] = nullptr;
    return env;
}

}  // namespace quellarion
