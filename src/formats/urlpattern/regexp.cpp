/*
 * Compiles translated ECMAScript expressions with PCRE2 and runs them on a subject under a match
 * limit. compile translates first and shares ownership of the compiled code among copies of the
 * RegExp; exec creates its own match data and context, and installs the callout that refuses empty
 * iterations.
 */
#include "formats/urlpattern/regexp.h"
#include "base/try.h"

// Has to come before the include: it makes the unsuffixed PCRE2 names stand for the 8-bit library,
// which the forward declaration in the header also names.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

namespace formats::urlpattern {

namespace {

// The callout placed after a quantified capture group: refuses the iteration when the group
// matched empty text.
int refuse_empty_iteration(pcre2_callout_block* block, void*) {
    const std::uint32_t group = block->callout_number;
    // The callout number is the number of the group to check. capture_top is one above the highest
    // group set so far, so offsets beyond it must not be read.
    if (group >= block->capture_top) return 0;
    // A positive result fails only this path, and PCRE2 goes on to backtrack; 0 lets the match
    // continue.
    return block->offset_vector[2 * group] == block->offset_vector[2 * group + 1] ? 1 : 0;
}

}  // namespace

std::expected<RegExp, Error> RegExp::compile(std::string_view ecmascript_source,
                                             CaseSensitivity sensitivity) {
    const std::string translated = TRY(translate_ecmascript_regexp(ecmascript_source));
    // PCRE2_DOLLAR_ENDONLY keeps "$" from matching before a final newline, and
    // PCRE2_MATCH_UNSET_BACKREF lets a reference to an unset group match empty text, both as in
    // ECMAScript.
    std::uint32_t options =
        PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_BACKSLASH_C;
    if (sensitivity == CaseSensitivity::Insensitive) options |= PCRE2_CASELESS;
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                                     options, &error_code, &error_offset, nullptr);
    if (!code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error_code, message, sizeof message);
        return std::unexpected(
            Error{ErrorKind::InvalidRegExp,
                  "invalid regular expression: " + std::string(reinterpret_cast<char*>(message))});
    }
    RegExp regexp;
    regexp.m_source = std::string(ecmascript_source);
    regexp.m_code = std::shared_ptr<pcre2_code>(code, [](pcre2_code* c) { pcre2_code_free(c); });
    return regexp;
}

std::expected<std::optional<Captures>, Error> RegExp::exec(std::string_view subject) const {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(m_code.get(), nullptr), &pcre2_match_data_free);
    std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> context(
        pcre2_match_context_create(nullptr), &pcre2_match_context_free);
    if (!data || !context)
        return std::unexpected(Error{ErrorKind::MatchLimit, "out of memory while matching"});
    pcre2_set_match_limit(context.get(), kMatchLimit);
    pcre2_set_callout(context.get(), refuse_empty_iteration, nullptr);
    int rc = pcre2_match(m_code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                         data.get(), context.get());
    if (rc == PCRE2_ERROR_NOMATCH) return std::optional<Captures>{};
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT) {
        return std::unexpected(Error{ErrorKind::MatchLimit, "regular expression match limit exceeded"});
    }
    if (rc < 0) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(rc, message, sizeof message);
        return std::unexpected(
            Error{ErrorKind::MatchLimit,
                  "regular expression match failed: " + std::string(reinterpret_cast<char*>(message))});
    }
    std::uint32_t groups = 0;
    pcre2_pattern_info(m_code.get(), PCRE2_INFO_CAPTURECOUNT, &groups);
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    Captures captures(groups + 1);
    for (std::uint32_t i = 0; i <= groups; ++i) {
        // rc is one above the highest group that matched. For "(a)|(b)", the subject "a" gives rc
        // 2, so group 2 is past the end; "b" gives rc 3 with group 1 unset. Both stay
        // std::nullopt, distinct from a group that matched empty text.
        if (i < static_cast<std::uint32_t>(rc) && ovector[2 * i] != PCRE2_UNSET) {
            captures[i] = std::string(subject.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]));
        }
    }
    return captures;
}

}  // namespace formats::urlpattern
