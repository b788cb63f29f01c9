// The `image` service (pictures by resource id, for menu icons and the like) and the
// `resources` service, which lets a page close what it holds by id.

#include "base/try.h"
#include "bridge/image.h"
#include "bridge/shell_commands.h"

#include "app/app.h"
#include "bridge/gate.h"
#include "platform/image.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace bridge {
namespace {

// The commands that carry a picture (its pixels, or an encoded file) take messages up to this
// size; every other command of the service takes the usual few kilobytes.
constexpr std::size_t kPictureMessageLimit = 64 * 1024 * 1024;

// A command that runs on the runtime: decoding and reading files never hold the main thread.
app::Command worker_command(
    std::function<CommandResult(const app::App& app, const app::Invocation& invocation)> body,
    std::size_t message_limit = app::kCommandMessageLimit) {
    // The invocation comes in by value, so the lambda owns it, and views into its body stay good
    // until `body` has returned and the answer has gone out.
    return app::Command{app::Execution::Async,
                        [body = std::move(body)](const app::App& app, app::Invocation invocation) {
                            // A body just returns its value or an Error; this one call settles the
                            // invocation, so a TRY that leaves the body early still gets the page
                            // a reply.
                            answer(invocation, body(app, invocation));
                        },
                        message_limit};
}

// The Args are given the command part of the full name, as split_command cuts it, not the whole
// name the page sent.
app::Args args_of(const app::Invocation& invocation) {
    return app::Args(app::split_command(invocation.command).command, invocation.body);
}

// The sizes must already fit the pixels, because Image checks nothing: `new` compares them first,
// and `decoded` passes on what the decoder reported. The answer is the new resource id.
CommandResult add_image(const app::App& app, int width, int height, std::string rgba) {
    return app.resources().add(std::make_shared<Image>(width, height, std::move(rgba)));
}

// The common end of from_bytes and from_path. A picture that does not decode is reported with the
// platform's own text, and nothing is added to the resources.
CommandResult decoded(const app::App& app, std::span<const std::uint8_t> encoded) {
    auto image = platform::decode_image(encoded);
    if (!image) return std::unexpected(Error::platform(image.error().text));
    return add_image(app, image->width, image->height, std::move(image->rgba));
}

// A view, not a copy: the string must outlive the span, so callers keep it in the message body or
// in a local until `decoded` returns.
std::span<const std::uint8_t> bytes_of(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

std::expected<int, std::string> decode_side(const nlohmann::json& value) {
    auto side = TRY(app::decode_u32(value));
    // Refused while the value is still unsigned, so that the cast to int below cannot change it
    // and callers get a positive number.
    if (side == 0 || side > std::uint32_t(platform::kMaxImageSide)) {
        return std::unexpected("invalid value: " + app::describe_json(value) +
                               ", expected a size from 1 to " + std::to_string(platform::kMaxImageSide));
    }
    return int(side);
}

std::expected<std::shared_ptr<Image>, Error> image_of(const app::App& app, const app::Args& args) {
    auto rid = TRY(args.get<std::uint32_t>("rid", app::decode_u32));
    auto image = app.resources().get<Image>(rid);
    // An unknown id and the id of another type of resource, such as a menu item, end in the same
    // error.
    if (!image) return std::unexpected(Error::image_not_found());
    return image;
}

}  // namespace

std::expected<std::string, std::string> decode_bytes(const nlohmann::json& value) {
    if (!value.is_array())
        return std::unexpected("invalid type: " + app::describe_json(value) + ", expected a sequence");
    std::string bytes;
    bytes.reserve(value.size());
    for (const auto& item : value) {
        // Only unsigned JSON integers count: 0 and 255 pass, while 256, -1 and 1.5 are refused.
        // One bad element fails the whole array.
        if (!item.is_number_unsigned() || item.get<std::uint64_t>() > 255) {
            return std::unexpected("invalid value: " + app::describe_json(item) + ", expected u8");
        }
        bytes.push_back(static_cast<char>(item.get<std::uint8_t>()));
    }
    return bytes;
}

app::Service image_service() {
    app::CommandTable commands;
    commands.emplace(
        "new", worker_command(
                   [](const app::App& app, const app::Invocation& invocation) -> CommandResult {
                       const app::Args args = args_of(invocation);
                       auto rgba = TRY(args.get<std::string>("rgba", decode_bytes));
                       auto width = TRY(args.get<int>("width", decode_side));
                       auto height = TRY(args.get<int>("height", decode_side));
                       // Widened before the first multiplication: in unsigned 32 bits, 32768 ×
                       // 32768 × 4 would wrap to 0. A picture of 2 × 3 pixels needs 24 bytes.
                       const std::uint64_t needed = std::uint64_t(width) * std::uint64_t(height) * 4;
                       // Too many bytes are refused as well as too few, so whoever reads the image
                       // later can index `rgba` by its width and height.
                       if (rgba.size() != needed) {
                           return std::unexpected(
                               Error::argument("the pixels are " + std::to_string(rgba.size()) + " bytes; " +
                                               std::to_string(width) + " × " + std::to_string(height) +
                                               " RGBA pixels are " + std::to_string(needed)));
                       }
                       return add_image(app, width, height, std::move(rgba));
                   },
                   kPictureMessageLimit));
    // The encoded file as the whole (raw) body, or as `bytes`, an array of numbers.
    commands.emplace("from_bytes",
                     worker_command(
                         [](const app::App& app, const app::Invocation& invocation) -> CommandResult {
                             // A raw body is the file itself, so no arguments are looked for. The
                             // view points into the invocation, which outlives this call.
                             if (const auto* raw = std::get_if<std::string>(&invocation.body))
                                 return decoded(app, bytes_of(*raw));
                             auto bytes = TRY(args_of(invocation).get<std::string>("bytes", decode_bytes));
                             return decoded(app, bytes_of(bytes));
                         },
                         kPictureMessageLimit));
    commands.emplace(
        "from_path",
        worker_command([](const app::App& app, const app::Invocation& invocation) -> CommandResult {
            auto path = TRY(args_of(invocation).get<std::string>("path", app::decode_string));
            // The message carries just a path and says nothing of the file's size, so the limit on
            // encoded bytes goes with the read.
            auto bytes =
                platform::read_regular_file(std::filesystem::path(path), platform::kMaxEncodedImageBytes);
            if (!bytes) return std::unexpected(Error::platform(bytes.error().text));
            return decoded(app, bytes_of(*bytes));
        }));
    commands.emplace("size", sync_command([](const app::App& app, const app::Args& args) -> CommandResult {
                         auto image = TRY(image_of(app, args));
                         return nlohmann::json{{"width", image->width}, {"height", image->height}};
                     }));
    // Raw bytes: the ipc scheme answers them as they are, the message transport as numbers.
    commands.emplace("rgba",
                     app::Command{app::Execution::Sync, [](const app::App& app, app::Invocation invocation) {
                                      // Not built with sync_command, because the answer is bytes
                                      // rather than JSON. The handler returns nothing, so TRY
                                      // cannot be used here and each branch must settle the
                                      // invocation itself.
                                      auto image = image_of(app, args_of(invocation));
                                      if (!image)
                                          invocation.reject(image.error().text);
                                      else
                                          invocation.resolve(app::CommandAnswer::bytes((*image)->rgba));
                                  }});
    app::Service service;
    service.name = "image";
    service.commands = std::move(commands);
    return service;
}

app::Service resources_service() {
    app::CommandTable commands;
    commands.emplace("close", sync_command([](const app::App& app, const app::Args& args) -> CommandResult {
                         auto rid = TRY(args.get<std::uint32_t>("rid", app::decode_u32));
                         // Any type of resource may be closed, not just images. An image that a
                         // menu item took as its icon lives on, since the item holds its own
                         // shared pointer.
                         if (!app.resources().close(rid)) return std::unexpected(Error::resource_not_found());
                         return nullptr;
                     }));
    app::Service service;
    service.name = "resources";
    service.commands = std::move(commands);
    return service;
}

}  // namespace bridge
