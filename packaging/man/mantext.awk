# Turns a manual page written in the project's plain text form (packaging/man/*.1.txt) into roff.
#   header lines "key: value" (name, section, date, summary), then a blank line, then the body:
#   "# TITLE"          a section
#   "- term"           a tagged paragraph; the lines indented by two spaces below it are its text
#   4-space indent     a literal line (synopsis, examples)
#   blank line         a new paragraph
#   `code`             bold
#   awk -v out=page.1 -f mantext.awk page.1.txt
function esc(s) {
    gsub(/\\/, "\\e", s)
    gsub(/-/, "\\-", s)
    return s
}
function inline(s,    r, n, parts, i) {
    s = esc(s)
    n = split(s, parts, "`")
    r = ""
    for (i = 1; i <= n; i++)
        r = r ((i % 2 == 0) ? "\\fB" parts[i] "\\fR" : parts[i])
    if (r ~ /^[.']/) r = "\\&" r
    return r
}
function endLiteral() { if (literal) { print ".fi" > out; print ".RE" > out; literal = 0 } }
BEGIN { header = 1; literal = 0; if (out == "") out = "/dev/stdout" }
header && /^[a-z]+: / {
    key = $0; sub(/:.*/, "", key)
    value = $0; sub(/^[a-z]+: /, "", value)
    meta[key] = value
    next
}
header && /^$/ {
    header = 0
    printf ".TH %s %s %s Thornvale \"Thornvale manual\"\n", toupper(esc(meta["name"])), meta["section"], meta["date"] > out
    print ".SH NAME" > out
    print esc(meta["name"]) " \\- " esc(meta["summary"]) > out
    next
}
/^# / { endLiteral(); print ".SH " esc(substr($0, 3)) > out; next }
/^    / { if (!literal) { print ".RS" > out; print ".nf" > out; literal = 1 } print inline(substr($0, 5)) > out; next }
/^- / { endLiteral(); print ".TP" > out; print inline(substr($0, 3)) > out; next }
/^  [^ ]/ { print inline(substr($0, 3)) > out; next }
/^$/ { endLiteral(); print ".PP" > out; next }
{ endLiteral(); print inline($0) > out }
END { endLiteral() }
