#ifndef TESSRAMISC_PATHKEYLESS_H
#define TESSRAMISC_PATHKEYLESS_H

#include <string_view>

// Orders (path, key) pairs as std::pair<std::string, std::string> does, for
// pairs of strings and of string views alike: a map keyed by string pairs
// that uses it finds a (path, key) without building strings.
struct TESSRAmisc_pathKeyLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        int c = std::string_view(a.first).compare(std::string_view(b.first));
        return c != 0 ? c < 0 : std::string_view(a.second) < std::string_view(b.second);
    }
};

#endif
