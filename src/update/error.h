#pragma once

// The self-update subsystem's error: one kind per failure and the text users are shown (the
// start-up task prints it after "OTA staged — update check no-op: ").

#include <string>
#include <string_view>

namespace update {

enum class UpdateErrorKind {
    NoEndpoints,
    Io,
    NoBundlePath,
    UrlSyntax,
    Http,
    ManifestShape,
    NoValidRelease,
    PlatformsMissing,
    DownloadStatus,
    SignatureCheck,
    Base64,
    SignatureText,
    InsecureEndpoint,
    UnexpectedBundle,
};

struct UpdateError {
    UpdateErrorKind kind;
    std::string text;

    static UpdateError no_endpoints() {
        return {UpdateErrorKind::NoEndpoints, "Updater does not have any endpoints set."};
    }
    static UpdateError io(std::string text) { return {UpdateErrorKind::Io, std::move(text)}; }
    static UpdateError no_bundle_path() {
        return {UpdateErrorKind::NoBundlePath, "Failed to determine updater package extract path."};
    }
    static UpdateError url_syntax(std::string text) { return {UpdateErrorKind::UrlSyntax, std::move(text)}; }
    static UpdateError http(std::string text) { return {UpdateErrorKind::Http, std::move(text)}; }
    static UpdateError manifest_shape(std::string text) {
        return {UpdateErrorKind::ManifestShape, std::move(text)};
    }
    static UpdateError no_valid_release() {
        return {UpdateErrorKind::NoValidRelease, "Could not fetch a valid release JSON from the remote"};
    }
    // `tried` is the list of keys as written: ["a", "b"].
    static UpdateError platforms_missing(std::string_view tried) {
        return {UpdateErrorKind::PlatformsMissing, " None of the fallback platforms `" + std::string(tried) +
                                                       "` were found in the response `platforms` object"};
    }
    // `status` is the code and its reason phrase, e.g. "404 Not Found".
    static UpdateError download_status(std::string_view status) {
        return {UpdateErrorKind::DownloadStatus,
                "`Download request failed with status: " + std::string(status) + "`"};
    }
    static UpdateError signature_check(std::string_view text) {
        return {UpdateErrorKind::SignatureCheck, std::string(text)};
    }
    static UpdateError base64(std::string text) { return {UpdateErrorKind::Base64, std::move(text)}; }
    static UpdateError signature_text(std::string_view base64_text) {
        return {
            UpdateErrorKind::SignatureText,
            "The signature " + std::string(base64_text) +
                " could not be decoded, please check if it is a valid base64 string. The signature must be "
                "the contents of the signature file made when the release was packaged, as a string."};
    }
    static UpdateError insecure_endpoint() {
        return {UpdateErrorKind::InsecureEndpoint,
                "The configured updater endpoint must use a secure protocol like `https`."};
    }
    // The package's https rule, in the words of the endpoint's.
    static UpdateError insecure_package_url() {
        return {UpdateErrorKind::InsecureEndpoint,
                "The update package URL must use a secure protocol like `https`."};
    }
    // The unpacked bundle is not the announced release, or cannot run here; `text` says what
    // did not match.
    static UpdateError unexpected_bundle(std::string text) {
        return {UpdateErrorKind::UnexpectedBundle, std::move(text)};
    }
    // The elevated replacement was refused, cancelled or failed.
    static UpdateError move_into_place_failed() {
        return {UpdateErrorKind::Io, "Failed to move the new app into place"};
    }
};

}  // namespace update
