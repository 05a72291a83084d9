/*
 * Pins the settings that build_app_config produces to literal values, so a changed window,
 * security, build or packaging setting has to be changed here as well. Each test gets its
 * configuration from config(). The window part is first turned into a JSON object by window_keys,
 * which lets names, values and the number of keys be compared together. The last test also hands
 * narrow_asset_scope pattern lists of its own, to show which patterns lead to a served folder.
 */
#include "shell/config.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::shell {
namespace {

// The page table is static, so all calls share one empty table and it is still there when the
// caller reads the config; a local one would be gone by then.
AppConfig config() {
    static PageTable pages;
    return build_app_config(pages);
}

TEST(AppConfig, PackageInformationNamesTheApplicationAndItsVersion) {
    const AppConfig c = config();
    const PackageInfo& p = c.package;
    EXPECT_EQ(p.name, "BelquorVantrel");
    // Two fields carry this name; comparing them catches a change made to only one.
    EXPECT_EQ(p.name, c.product_name);
    // The version's parts read back as the version the shell reports, with nothing after the patch.
    EXPECT_EQ(std::to_string(p.version.major) + "." + std::to_string(p.version.minor) + "." +
                  std::to_string(p.version.patch),
              c.version);
    EXPECT_EQ(c.version, VANTREL_VERSION);
    // With a version such as "1.2.3-rc.1" the three numbers above would join to "1.2.3" and fail
    // the comparison; these two lines then tell which part held the rest.
    EXPECT_EQ(p.version.pre_release, "");
    EXPECT_EQ(p.version.build, "");
    EXPECT_EQ(p.description, "Local-first batch video remix desktop application");
    EXPECT_EQ(p.package_name, "vantrel");
    // Fatal on a wrong size, because the next line indexes the list.
    ASSERT_EQ(p.authors.size(), 1u);
    EXPECT_FALSE(p.authors[0].empty());
    EXPECT_EQ(c.identifier, "com.fendrimvantrel.desktop");
}

TEST(AppConfig, EveryWindowKeyHoldsItsValue) {
    const nlohmann::json keys = window_keys(config().window);
    // A default-constructed JSON value is null. In the table it demands that the key is present
    // and holds null, which is not the same as a missing key.
    const nlohmann::json null;
    // Each element is a pair that starts with a string, so the library builds an object from the
    // list and not an array of arrays.
    const nlohmann::json expected = {
        {"create", true},
        {"label", "main"},
        {"url", "index.html"},
        {"title", "BelquorVantrel"},
        {"width", 1440},
        {"height", 900},
        {"minWidth", 1224},
        {"minHeight", 760},
        {"maxWidth", null},
        {"maxHeight", null},
        {"x", null},
        {"y", null},
        {"center", false},
        {"decorations", false},
        {"resizable", true},
        {"maximizable", true},
        {"minimizable", true},
        {"closable", true},
        {"visible", true},
        {"focus", true},
        {"focusable", true},
        {"shadow", true},
        {"fullscreen", false},
        {"maximized", false},
        {"transparent", false},
        {"alwaysOnTop", false},
        {"alwaysOnBottom", false},
        {"skipTaskbar", false},
        {"contentProtected", false},
        {"visibleOnAllWorkspaces", false},
        {"theme", null},
        {"dragDropEnabled", true},
        {"additionalBrowserArgs",
         "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --disable-gpu --disable-gpu-compositing"},
        {"incognito", false},
        {"dataDirectory", null},
        {"useHttpsScheme", false},
        {"zoomHotkeysEnabled", false},
        {"browserExtensionsEnabled", false},
        {"javascriptDisabled", false},
        {"devtools", null},
        {"generalAutofillEnabled", true},
        {"scrollBarStyle", "default"},
        {"userAgent", null},
        {"proxyUrl", null},
        {"backgroundColor", null},
        {"backgroundThrottling", null},
        {"windowClassname", null},
        {"parent", null},
        {"windowEffects", null},
        {"preventOverflow", null},
        {"titleBarStyle", "visible"},
        {"hiddenTitle", false},
        {"trafficLightPosition", null},
        {"tabbingIdentifier", null},
        {"acceptFirstMouse", false},
        {"allowLinkPreview", true},
        {"disableInputAccessoryView", false},
        {"dataStoreIdentifier", null},
        {"activityName", null},
        {"createdByActivityName", null},
        {"requestedBySceneIdentifier", null},
    };
    // A missing key has to stop the test before the lookup: [] on a const JSON object requires the
    // key to exist.
    for (const auto& [key, value] : expected.items()) {
        ASSERT_TRUE(keys.contains(key)) << key;
        EXPECT_EQ(keys[key], value) << key;
    }
    // The loop looks only for expected keys, so equal sizes are what rules out an extra one.
    EXPECT_EQ(keys.size(), expected.size()) << keys.dump();
    // The browser arguments switch the GPU off, which is what the GTK window applies.
    EXPECT_FALSE(config().window.gpu_rendering);
}

TEST(AppConfig, SecurityPageBuildAndPackagingLists) {
    const AppConfig c = config();
    EXPECT_FALSE(c.security.csp);
    EXPECT_FALSE(c.security.dev_csp);
    EXPECT_FALSE(c.security.freeze_prototype);
    EXPECT_FALSE(c.security.isolation);
    EXPECT_TRUE(c.security.headers.empty());
    EXPECT_FALSE(c.security.global_script_interface);
    EXPECT_TRUE(c.security.capabilities.empty());
    // Vectors compare in order: moving a pattern fails here just as adding or dropping one does.
    EXPECT_EQ(c.security.asset_protocol_scope.allow,
              (std::vector<std::string>{"$LOCALDATA/**", "$APPLOCALDATA/**", "$TEMP/**", "$EXE/**"}));
    EXPECT_TRUE(c.security.asset_protocol_scope.deny.empty());

    EXPECT_EQ(c.build.frontend_dist, "../dist");
    EXPECT_EQ(c.build.dev_url, "http://127.0.0.1:1420/");
    // One expectation for four settings: a failure says that at least one is set, not which.
    EXPECT_FALSE(c.build.runner || c.build.before_dev_command || c.build.before_build_command ||
                 c.build.before_bundle_command);
    EXPECT_TRUE(c.build.features.empty());

    EXPECT_EQ(c.bundle.icon, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                       "icons/icon.ico"}));
    EXPECT_EQ(c.bundle.external_bin,
              (std::vector<std::string>{"binaries/ffmpeg", "binaries/ffprobe", "binaries/yt-dlp"}));
}

// What the asset protocol serves is the configured scope narrowed to the app's own
// cache and temp folders; nothing else a pattern names is ever served.
TEST(AppConfig, TheServedAssetScopeIsTheOwnCacheAndTempFolders) {
    EXPECT_EQ(config().asset_scope, (std::vector<ScopeFolder>{ScopeFolder::Cache, ScopeFolder::Temp}));
    struct Case {
        std::vector<std::string> allow;
        std::vector<ScopeFolder> served;
    } cases[] = {
        {{"$EXE/**"}, {}},
        {{"$TEMP/**"}, {ScopeFolder::Temp}},
        {{"$APPLOCALDATA/**", "$LOCALDATA/**"}, {ScopeFolder::Cache}},
        {{"$HOME/**", "/**", "$LOCALDATA/*"}, {}},
        {{}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::PrintToString(k.allow));
        EXPECT_EQ(narrow_asset_scope({k.allow, {}}), k.served);
    }
}

} // namespace
} // namespace vantrel::shell
