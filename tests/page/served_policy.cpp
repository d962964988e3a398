// Prints the Content-Security-Policy header that the launcher sends with its page document, so
// that the page tests serve the page under the very policy the built launcher serves it under.

#include <iostream>

#include "shell/app_context.h"
#include "shell/asset_table.h"
#include "shell/embedded_assets.h"

int main() {
    const veltrin::AppContext context =
        veltrin::create_app_context(veltrin::embedded_asset_table());
    const auto served =
        veltrin::serve_asset(context.assets, "/index.html", context.content_security_policy);
    if (!served || !served->content_security_policy) {
        std::cerr << "The launcher carries no page document to take the policy from.\n";
        return 1;
    }
    std::cout << *served->content_security_policy << '\n';
    return 0;
}
