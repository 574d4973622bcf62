// A client window test in one language: the page's texts in that language and
// the sidebar's screens opened as a person opens them.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gui/client_window_test.h"
#include "gui/page_catalogue.h"

namespace pyrrox::testing {

class LanguageWindowTest : public window_client::ClientWindowTest {
protected:
    // The language pack's file name.
    virtual std::string code() const = 0;

    void SetUp() override {
        ClientWindowTest::SetUp();
        catalogue_ = std::make_unique<Catalogue>(code());
    }

    const Catalogue& text() const { return *catalogue_; }

    // The sidebar's link to `path` clicked, until `ready` is on the page.
    void open_screen(const std::string& path, const std::string& ready) {
        click(".sidebar a[href='" + path + "']");
        ASSERT_TRUE(wait_for("document.querySelector(" + nlohmann::json(ready).dump() + ") !== null"))
            << text_of("main");
    }

private:
    std::unique_ptr<Catalogue> catalogue_;
};

}  // namespace pyrrox::testing
