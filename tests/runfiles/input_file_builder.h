#pragma once
// Small simulator input files for the reader and writer tests, composed in
// the text form of the matrix-file library, and a small model record.

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/state/atalsker.h"

namespace testfiles {

// "#1", the class matrix and the matrices appended.
class InputFile {
public:
    explicit InputFile(const std::string& version) {
        text_ = "#1\nchar Aclass(3,24)\nAtalsker\n" + version + "\ntest file\n\n";
    }
    // A column vector (or rows x cols, row-major values) of doubles.
    InputFile& doubles(const std::string& name, int rows, int cols, const std::vector<double>& v) {
        text_ += "double " + name + "(" + std::to_string(rows) + "," + std::to_string(cols) + ")\n";
        for (int i = 0; i < rows; ++i) {
            for (int j = 0; j < cols; ++j) text_ += " " + number(v[static_cast<std::size_t>(i * cols + j)]);
            text_ += "\n";
        }
        text_ += "\n";
        return *this;
    }
    InputFile& vector(const std::string& name, const std::vector<double>& v) {
        return doubles(name, static_cast<int>(v.size()), 1, v);
    }
    InputFile& ints(const std::string& name, const std::vector<int>& v) {
        text_ += "int " + name + "(" + std::to_string(v.size()) + ",1)\n";
        for (int x : v) text_ += " " + std::to_string(x) + "\n";
        text_ += "\n";
        return *this;
    }
    InputFile& texts(const std::string& name, const std::vector<std::string>& rows) {
        std::size_t longest = 0;
        for (const auto& r : rows) longest = std::max(longest, r.size());
        text_ += "char " + name + "(" + std::to_string(rows.size()) + "," + std::to_string(longest) + ")\n";
        for (const auto& r : rows) text_ += r + "\n";
        text_ += "\n";
        return *this;
    }
    // The table of a 1.2+ file: one name and six columns per row.
    struct Row {
        std::string name;
        double code, value, minimum, maximum, category, type;
    };
    InputFile& table(const std::vector<Row>& rows, bool descriptions = false) {
        std::vector<std::string> names, text;
        std::vector<double> values;
        for (const Row& r : rows) {
            names.push_back(r.name);
            text.push_back("about " + r.name);
            values.insert(values.end(), {r.code, r.value, r.minimum, r.maximum, r.category, r.type});
        }
        texts("initialName", names);
        doubles("initialValue", static_cast<int>(rows.size()), 6, values);
        if (descriptions) texts("initialDescription", text);
        return *this;
    }
    const std::string& text() const { return text_; }
    void save(const std::string& path) const {
        std::ofstream f(path, std::ios::binary);
        f << text_;
    }

private:
    static std::string number(double v) {
        if (std::isnan(v)) return "NaN";
        std::ostringstream s;
        s.precision(17);
        s << v;
        return s.str();
    }
    std::string text_;
};

// A model record of five rows: parameters p (real) and b (integer, type 2),
// state s (nominal 5) with its derivative der(s), string parameter name.
inline std::unique_ptr<kernel::Atalsker> smallModel() {
    auto r = std::make_unique<kernel::Atalsker>();
    const char* names[] = {"p", "b", "s", "der(s)", "name"};
    const int categories[] = {1, 1, 2, 3, 8};
    r->ni = 5;
    r->np = r->ndp = 2;
    r->nx = 1;
    r->initialName = std::make_unique<std::string[]>(5);
    r->initialDescription = std::make_unique<std::string[]>(5);
    r->initialValues = std::make_unique<kernel::InitialValueRow[]>(5);
    for (int i = 0; i < 5; ++i) {
        r->initialName[i] = names[i];
        r->initialDescription[i] = std::string("model ") + names[i];
        r->initialValues[i].category = static_cast<std::int8_t>(categories[i]);
        r->initialValues[i].value = 10 + i;
        r->initialValues[i].kind = 1;
    }
    r->initialValues[1].flags = 2;
    r->initialValues[2].nominal = 5;
    return r;
}

}  // namespace testfiles
