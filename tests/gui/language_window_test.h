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

    // The connection type `type` ("proxy" or "tun") pressed on Settings, then
    // the account's node on Home, until the host holds both, as a person
    // readies a connect.
    void choose_type_and_node(const std::string& type) {
        click(".sidebar a[href='/setting']");
        click("[data-section=type] button", text()("type." + type));
        EXPECT_TRUE(wait_for("document.querySelector('[data-section=type] button[aria-pressed=true]').textContent === " +
                             nlohmann::json(text()("type." + type)).dump()));
        click(".sidebar a[href='/']");
        click(".node-chip", window_client::kNodeName);
        wait_intent_reached(type);
    }

private:
    std::unique_ptr<Catalogue> catalogue_;
};

}  // namespace pyrrox::testing
