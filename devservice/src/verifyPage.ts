// The verification page that `verification_uri_complete` opens: it stands in for the Discord consent
// screen with an Approve and a Deny button.
function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function page(title: string, body: string): string {
  return `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${escapeHtml(title)}</title>
<style>
body { font-family: system-ui, sans-serif; background: #0d0f14; color: #e8eaf0; display: grid; place-items: center; min-height: 100vh; margin: 0; }
main { background: #171a22; border-radius: 12px; padding: 32px; max-width: 420px; text-align: center; }
code { font-size: 1.6em; letter-spacing: 0.1em; }
button { font-size: 1em; padding: 10px 24px; margin: 8px; border-radius: 8px; border: 0; cursor: pointer; }
.approve { background: #5865f2; color: #fff; }
.deny { background: #2b2f3a; color: #e8eaf0; }
</style>
</head>
<body><main>${body}</main></body>
</html>
`;
}

export function verifyPage(userCode: string, deviceName: string, username: string): string {
  const code = escapeHtml(userCode);
  return page(
    "Veltora sign-in",
    `<h1>Sign in to Veltora Launcher</h1>
<p>${escapeHtml(deviceName || "A launcher")} asks to sign in as <strong>${escapeHtml(username)}</strong>.</p>
<p>Code: <code>${code}</code></p>
<form method="post" action="/verify">
<input type="hidden" name="user_code" value="${code}">
<button class="approve" type="submit" name="decision" value="approve">Approve</button>
<button class="deny" type="submit" name="decision" value="deny">Deny</button>
</form>`,
  );
}

export function messagePage(title: string, message: string): string {
  return page(title, `<h1>${escapeHtml(title)}</h1>\n<p>${escapeHtml(message)}</p>`);
}
