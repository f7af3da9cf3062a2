// Score macros: a body cut into literal text and parameter references, expanded into a
// fresh string for each call. An instance keeps its macros in one table that outlives a
// single parse, so that text sent at run time may call macros of the loaded score.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

class MacroElem {
public:
    virtual ~MacroElem() = default;
    virtual void show(std::ostream& os) const = 0;
    // Appends this piece of the expansion to out.
    virtual void expand(const std::vector<std::string>& args, std::string& out) const = 0;
    // How many bytes expand would append.
    virtual std::size_t expanded_size(const std::vector<std::string>& args) const = 0;
};

class MacroText : public MacroElem {
public:
    explicit MacroText(std::string text) : text(std::move(text)) {}
    void show(std::ostream& os) const override;
    void expand(const std::vector<std::string>& args, std::string& out) const override;
    std::size_t expanded_size(const std::vector<std::string>&) const override {
        return text.size();
    }

    std::string text;
};

class MacroArg : public MacroElem {
public:
    explicit MacroArg(int index) : index(index) {}
    void show(std::ostream& os) const override;
    void expand(const std::vector<std::string>& args, std::string& out) const override;
    std::size_t expanded_size(const std::vector<std::string>& args) const override {
        return index >= 0 && static_cast<std::size_t>(index) < args.size() ? args[index].size() : 0;
    }

    int index; // 0-based position of the parameter
};

class Macro {
public:
    // Cuts the body at every occurrence of a parameter. A backslash that joins two lines
    // becomes a blank, the line end stays.
    Macro(std::string name, const std::vector<std::string>& params, const std::string& body);

    void add_elem(std::unique_ptr<MacroElem> element);

    // The text of a call, or "<<invalid macro call>>" after reporting a wrong number of
    // arguments. An expansion that would pass max_expansion_size bytes is reported and
    // yields the empty text, which fails the load like any empty expansion.
    std::string expand(const std::vector<std::string>& args, int line) const;

    // The size of the text a call with these arguments makes, computed without making it;
    // saturates rather than wraps.
    std::size_t expansion_size(const std::vector<std::string>& args) const;

    // The definition written back in score syntax.
    void show(std::ostream& os) const;

    static constexpr std::size_t max_expansion_size = 16u << 20;

    std::string name; // with its leading "@"
    std::size_t param_count;
    std::vector<std::unique_ptr<MacroElem>> elements;
};

// Macro name (letter case significant) to macro.
using MacroTable = std::map<std::string, std::unique_ptr<Macro>>;
