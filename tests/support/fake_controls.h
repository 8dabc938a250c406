#pragma once
// The query handlers' controls without a window: the query box holds a fixed text, writes
// to the result boxes are kept, the save button's state and messages are recorded.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "query/query_handlers.h"

namespace testing_support {

class FakeControls : public query::Controls {
public:
    explicit FakeControls(std::optional<std::string> query = std::string()) { boxes_[0] = std::move(query); }
    void setQuery(std::optional<std::string> q) { boxes_[0] = std::move(q); }

    std::optional<std::string> readBox(query::Box b) const override { return boxes_[index(b)]; }
    void writeBox(query::Box b, std::string_view gbk) override { boxes_[index(b)] = std::string(gbk); }
    void setSaveEnabled(bool enabled) override { saveEnabled = enabled; }
    void showMessage(std::string_view gbk) override { messages.emplace_back(gbk); }

    /// The five result boxes, in window order.
    std::vector<std::string> results() const {
        std::vector<std::string> r;
        for (std::size_t i = 1; i < boxes_.size(); ++i)
            r.push_back(boxes_[i].value_or(std::string()));
        return r;
    }

    bool saveEnabled = false;
    std::vector<std::string> messages;

private:
    static std::size_t index(query::Box b) { return static_cast<std::size_t>(b); }
    std::array<std::optional<std::string>, 6> boxes_;
};

} // namespace testing_support
