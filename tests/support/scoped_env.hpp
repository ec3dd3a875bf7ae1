#pragma once
// Sets or clears environment variables for one test and puts the old values back afterwards.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrel::test {

// A marked seam: the Windows C runtime has _putenv_s in place of setenv and unsetenv (an empty
// value removes the variable).
inline void set_env_var(const char* name, const char* value) {
#ifdef _WIN32
    ::_putenv_s(name, value);
#else
    ::setenv(name, value, 1);
#endif
}
inline void unset_env_var(const char* name) {
#ifdef _WIN32
    ::_putenv_s(name, "");
#else
    ::unsetenv(name);
#endif
}

class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                set_env_var(it->first.c_str(), it->second->c_str());
            else
                unset_env_var(it->first.c_str());
        }
    }

    ScopedEnv& set(const std::string& name, const std::string& value) {
        save(name);
        set_env_var(name.c_str(), value.c_str());
        return *this;
    }
    ScopedEnv& unset(const std::string& name) {
        save(name);
        unset_env_var(name.c_str());
        return *this;
    }

private:
    void save(const std::string& name) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tavrel::test
