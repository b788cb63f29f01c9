/*
 * Pins the configuration the program ships with: the record from build_config is compared with
 * literal values, so a change to a value checked here has to be made in the test as well. Tests
 * that read the record share one const instance, built at first use, which lets them run alone or
 * in any order. The build values are checked apart from it, against literals and against the key
 * file in the source tree, so that tree must be present when the tests run.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>

#include "config/build_values.h"

namespace config {
namespace {

// Builds the record on the first call and returns the same object afterwards. If the build fails,
// the exception leaves the static uninitialised: the calling test fails with the error text, and
// the next caller tries the build again.
const Config& record() {
    static const Config c = [] {
        auto built = build_config();
        if (!built) throw std::runtime_error(built.error().text);
        return std::move(*built);
    }();
    return c;
}

TEST(Config, Identity) {
    const auto& id = record().identity;
    EXPECT_EQ(id.product_name, "Tandemora");
    EXPECT_EQ(id.version, "0.1.0");
    EXPECT_EQ(id.identifier, "com.tandemora.desktop");
    EXPECT_EQ(id.main_binary_name, std::nullopt);
    EXPECT_EQ(id.schema, std::nullopt);
}

TEST(Config, PackageVersionIsParsed) {
    const auto& p = record().package;
    EXPECT_EQ(p.name, "Tandemora");
    EXPECT_EQ(p.authors, "Tandemora");
    EXPECT_EQ(p.package_name, "tandemora-desktop");
    EXPECT_FALSE(p.description.empty());
    EXPECT_EQ(p.version.to_string(), "0.1.0");
    EXPECT_TRUE(p.version.pre_release.empty());
    EXPECT_TRUE(p.version.build.empty());
    // Any published version above 0.1.0 counts as newer, including a build of the same.
    EXPECT_LT(p.version, *formats::parse_version("0.1.0+1"));
    // In semantic version order a pre-release sorts below its release, so rc.9 of 0.1.0 is older
    // than 0.1.0.
    EXPECT_GT(p.version, *formats::parse_version("0.1.0-rc.9"));
}

TEST(Config, FrontendWindowsAndSecurityAreNeutral) {
    const auto& c = record();
    // std::get throws when the variant holds another alternative, so a mismatch has to end the
    // test here.
    ASSERT_TRUE(std::holds_alternative<FrontendDirectory>(c.frontend.location));
    EXPECT_EQ(std::get<FrontendDirectory>(c.frontend.location).path, "../webview");
    EXPECT_EQ(c.frontend.dev_url, std::nullopt);

    EXPECT_TRUE(c.app.windows.empty());
    EXPECT_FALSE(c.app.tray.has_value());
    EXPECT_FALSE(c.app.macos_private_api);
    EXPECT_FALSE(c.app.with_global_api);
    EXPECT_FALSE(c.app.enable_gtk_app_id);

    const auto& s = c.security;
    EXPECT_FALSE(s.csp.has_value());
    EXPECT_FALSE(s.dev_csp.has_value());
    EXPECT_FALSE(s.headers.has_value());
    EXPECT_EQ(s.dangerous_disable_asset_csp_modification, DisableCspModification{false});
    EXPECT_FALSE(s.freeze_prototype);
    EXPECT_FALSE(s.asset_protocol.enable);
    EXPECT_TRUE(s.asset_protocol.scope.empty());
    EXPECT_TRUE(std::holds_alternative<BridgeBrownfield>(s.pattern));
    EXPECT_TRUE(s.capabilities.empty());

    EXPECT_EQ(c.bundle.icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.icns", "icons/icon.ico"}));
    EXPECT_EQ(c.bundle.publisher, std::nullopt);
    EXPECT_EQ(c.bundle.copyright, std::nullopt);
}

TEST(Config, ServiceSettingsOnlyForDeepLinkAndUpdater) {
    const auto& c = record();
    const auto* deep_link = c.service_settings("deep-link");
    ASSERT_NE(deep_link, nullptr);
    EXPECT_EQ(*deep_link, nlohmann::json::parse(R"({"desktop": {"schemes": ["tandemora"]}})"));

    const auto* updater = c.service_settings("updater");
    ASSERT_NE(updater, nullptr);
    // With the size fixed at two, the two keys read below are the whole object.
    EXPECT_EQ(updater->size(), 2u);
    EXPECT_EQ(updater->at("endpoints"),
              nlohmann::json::array({std::string(build_values::release_endpoint())}));
    EXPECT_EQ(updater->at("pubkey"), std::string(build_values::release_pubkey()));

    // Names match exactly: a capital letter or a trailing space is enough to get a null pointer.
    for (auto name : {"single-instance", "opener", "process", "Updater", "", "deep-link "})
        EXPECT_EQ(c.service_settings(name), nullptr) << name;
}

// Standard base64 with padding. Three bytes form a 24-bit group that is cut into four 6-bit
// indexes; n input bytes give n + 1 characters and the rest become '='. The single byte "M" (0x4D)
// makes the group 0x4D0000, whose first indexes are 19 and 16, hence "TQ==".
std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Bytes go through uint8_t before they are merged, since a negative char would otherwise
        // set the higher bits of the group.
        std::uint32_t group = 0;
        std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        for (std::size_t k = 0; k < 3; ++k)
            group = group << 8 | (k < n ? static_cast<std::uint8_t>(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// The shipped values are those of the build options' defaults.
TEST(Config, ShippedBuildValues) {
    EXPECT_EQ(build_values::app_url(), "https://app.tandemora.com");
    EXPECT_EQ(build_values::release_endpoint(),
              "https://objects.tandemora.com/storage/v1/object/public/releases/tandemora/latest.json");

    std::ifstream in(std::string(TANDEMORA_SOURCE_DIR) + "/keys/release.pub", std::ios::binary);
    std::string key_file{std::istreambuf_iterator<char>(in), {}};
    ASSERT_TRUE(key_file.starts_with("untrusted comment: minisign public key"));
    EXPECT_EQ(build_values::release_pubkey(), base64(key_file));
    // 152 characters are 38 groups of four, so the key file has 112 to 114 bytes, depending on the
    // padding.
    EXPECT_EQ(build_values::release_pubkey().size(), 152u);
}

TEST(Config, DefaultWindowIconIsTheRingsMark) {
    const auto& icon = record().default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    // 32 * 32 pixels of four bytes. This must hold before pixel is used, because subspan does not
    // check its range.
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // Rows are stored top to bottom without gaps: pixel (5, 16) starts at byte (16 * 32 + 5) * 4 =
    // 2068, and index 3 is its alpha.
    auto pixel = [&](std::size_t x, std::size_t y) { return icon.rgba.subspan((y * 32 + x) * 4, 4); };
    EXPECT_EQ(pixel(0, 0)[3], 0) << "transparent corner";
    EXPECT_EQ(pixel(31, 31)[3], 0) << "transparent corner";
    // Outer edges of the green (#189144) and the amber (#e0a416) ring, on the middle row.
    auto equal = [](std::span<const std::uint8_t> px, std::array<std::uint8_t, 4> want) {
        return std::equal(px.begin(), px.end(), want.begin());
    };
    EXPECT_TRUE(equal(pixel(5, 16), {0x18, 0x91, 0x44, 255}));
    EXPECT_TRUE(equal(pixel(26, 16), {0xe0, 0xa4, 0x16, 255}));
}

}  // namespace
}  // namespace config
