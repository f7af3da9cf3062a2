// Interned identifiers. Each distinct text is interned once into a number;
// code compares and hashes the numbers. Numbers start at 11 and go up by one in the order
// of first interning; 0 means no identifier. Identifiers are never freed or reused.
//
// The two tables are process-wide (identifiers are shared by every instance and every
// score by design). Interning may happen on several threads at once (the parser, run-time
// lookups by name), so the tables are guarded by a reader-writer lock: lookups take it
// shared, a new text takes it exclusively. The text answered by `uid2string` lives in a
// node of the table, which is never moved or freed: the reference stays valid for the
// life of the process.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

class UniqueIdentifier {
public:
    using number_t = unsigned long;

    constexpr UniqueIdentifier() noexcept = default;
    // The identifier of the text, interned on first sight.
    explicit UniqueIdentifier(const std::string& text);
    // A null pointer gives the identifier 0.
    explicit UniqueIdentifier(const char* text);

    // The identifier of a number already given (no check; 0 is "none").
    static constexpr UniqueIdentifier from_number(number_t n) noexcept {
        UniqueIdentifier u;
        u.id = n;
        return u;
    }

    constexpr number_t number() const noexcept { return id; }
    constexpr bool is_none() const noexcept { return id == 0; }
    // The interned text (`uid2string`).
    const std::string& str() const;

    friend constexpr bool operator==(UniqueIdentifier a, UniqueIdentifier b) noexcept {
        return a.id == b.id;
    }
    friend constexpr auto operator<=>(UniqueIdentifier a, UniqueIdentifier b) noexcept {
        return a.id <=> b.id;
    }

    // The number answered by the very first interning of the process (0 before any).
    // Diagnostic: lets a test check that numbering starts at 11 whoever interned first.
    static number_t first_number_given();

    number_t id = 0;
};

using unid_t = UniqueIdentifier;

template <>
struct std::hash<UniqueIdentifier> {
    size_t operator()(UniqueIdentifier u) const noexcept { return static_cast<size_t>(u.id); }
};

// The identifier of the text, interning it on first sight.
// The name text of an identifier; the empty text for "no identifier" (a placeholder
// symbol or process), without the unregistered-name report.
const std::string& identifier_text(UniqueIdentifier u);

UniqueIdentifier unique_id(const std::string& text);
// As above; a null pointer gives 0 without interning.
UniqueIdentifier unique_id(const std::string* text);
UniqueIdentifier unique_id(const char* text);
UniqueIdentifier unique_id(std::string_view text);

// The interned text of the number. A number never given (0 included) makes the standard
// error report "Error: unregistered name %lu" and answers "<Internal Error: Unregistered
// Symbol>".
const std::string& uid2string(UniqueIdentifier u);

// The number of the text when it was already interned, else 0; never interns.
UniqueIdentifier::number_t string2uid(std::string_view text);

// Creates both tables when absent (called by the start-up guard).
void init_unique_identifier_tables();
