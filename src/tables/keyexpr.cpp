// Tag key expressions: the small part of the xBase expression language that index tags use.
// A key is a field name (optionally "alias." or "FIELD->" in front), UPPER/TRIM/RTRIM/LTRIM/
// ALLTRIM of one, STR(numeric field[, width[, decimals]]), or several of those joined with '+'.
// A lone numeric field gives the 8-byte sortable double key; anything else is character.
// Expressions outside this set are not guessed at: the tag stays readable in stored order but
// its keys cannot be computed, so it is never written.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "tables/internal.h"

namespace tbi {

namespace {

struct parser {
    tb_table* t;
    const char* s;
    size_t i = 0;
    void ws() { while (s[i] == ' ' || s[i] == '\t') i++; }
    bool eat(char c) { ws(); if (s[i] == c) { i++; return true; } return false; }
    std::string ident() {
        ws();
        std::string r;
        while (isalnum((unsigned char)s[i]) || s[i] == '_') r += char(toupper((unsigned char)s[i++]));
        return r;
    }
    int number() {
        ws();
        int v = 0;
        bool any = false;
        while (isdigit((unsigned char)s[i])) { v = v * 10 + (s[i++] - '0'); any = true; if (v > 255) return -1; }
        return any ? v : -1;
    }
    int field_index(const std::string& name) {
        for (size_t k = 0; k < t->fields.size(); k++)
            if (strcasecmp(t->fields[k]->name, name.c_str()) == 0) return int(k);
        return -1;
    }
    // A field reference, with an optional alias prefix.
    bool field_ref(term& out) {
        std::string id = ident();
        if (id.empty()) return false;
        ws();
        if (s[i] == '.' && isalpha((unsigned char)s[i + 1])) { i++; id = ident(); }
        else if (s[i] == '-' && s[i + 1] == '>') { i += 2; id = ident(); }
        out.field = field_index(id);
        return out.field >= 0;
    }
    bool parse_term(term& out) {
        size_t save = i;
        std::string id = ident();
        ws();
        if (s[i] == '(') {
            i++;
            if (id == "STR") {
                if (!field_ref(out)) return false;
                out.str = true;
                out.str_w = 10;
                out.str_d = 0;
                if (eat(',')) { out.str_w = number(); if (eat(',')) out.str_d = number(); }
                if (out.str_w < 1 || out.str_d < 0 || out.str_d >= out.str_w) return false;
                return eat(')');
            }
            if (!parse_term(out)) return false;
            if (id == "UPPER") out.upper = true;
            else if (id == "TRIM" || id == "RTRIM") out.trim |= 1;
            else if (id == "LTRIM") out.trim |= 2;
            else if (id == "ALLTRIM") out.trim = 3;
            else return false;
            return eat(')');
        }
        i = save;
        return field_ref(out);
    }
};

// The decimal digits of a stored number: sign, integer and fraction digits. False when the text
// is not plain decimal (an exponent form, stray characters); a blank field is zero.
bool decimal_digits(const uint8_t* p, int n, bool& neg, std::string& ip, std::string& fp) {
    int i = 0;
    neg = false;
    ip.clear();
    fp.clear();
    while (i < n && p[i] == ' ') i++;
    if (i < n && (p[i] == '-' || p[i] == '+')) neg = p[i++] == '-';
    while (i < n && isdigit(p[i])) ip += char(p[i++]);
    if (i < n && p[i] == '.') for (i++; i < n && isdigit(p[i]); i++) fp += char(p[i]);
    while (i < n && p[i] == ' ') i++;
    return i == n;
}

// STR(value, w, d) as xBase computes it: halves round away from zero, where printf rounds them to
// even (STR(0.5) would be "0", and the tag would order unlike one the other program built). The
// field's own decimal text is rounded digit by digit, so 1.005 keeps the half its text shows
// rather than the 1.00499... of the nearest double. Too wide for w gives w asterisks.
int str_text(const tb_field* f, const uint8_t* rec, int w, int d, char* out) {
    bool neg;
    std::string ip, fp;
    if (!decimal_digits(rec + f->off, f->len, neg, ip, fp)) {
        // Not plain text: the double's exact decimal expansion stands in for it.
        double v = field_double(f, rec);
        char tmp[400];
        snprintf(tmp, sizeof tmp, "%.40f", std::fabs(v));
        decimal_digits(reinterpret_cast<const uint8_t*>(tmp), int(strlen(tmp)), neg, ip, fp);
        neg = v < 0;
    }
    fp.resize(size_t(d) + 1, '0');
    const bool up = fp[size_t(d)] >= '5';
    std::string s = ip + fp.substr(0, size_t(d));
    if (up) {
        size_t k = s.size();
        while (k > 0 && s[k - 1] == '9') s[--k] = '0';
        if (k == 0) s.insert(s.begin(), '1');
        else s[k - 1]++;
    }
    std::string whole = s.substr(0, s.size() - size_t(d)), frac = s.substr(s.size() - size_t(d));
    size_t lead = whole.find_first_not_of('0');
    whole = lead == std::string::npos ? "0" : whole.substr(lead);
    if (s.find_first_not_of('0') == std::string::npos) neg = false;   // no "-0"
    std::string text = (neg ? "-" : "") + whole + (d > 0 ? "." + frac : "");
    if (int(text.size()) > w) {
        memset(out, '*', size_t(w));
        return w;
    }
    memset(out, ' ', size_t(w) - text.size());
    memcpy(out + (size_t(w) - text.size()), text.data(), text.size());
    return w;
}

}  // namespace

key_expr parse_expr(tb_table* t, const std::string& text, int klen) {
    key_expr ex;
    parser p{t, text.c_str()};
    for (;;) {
        term tm{-1, false, 0, false, 0, 0};
        if (!p.parse_term(tm)) return key_expr{};
        ex.terms.push_back(tm);
        if (!p.eat('+')) break;
    }
    p.ws();
    if (p.s[p.i] != 0) return key_expr{};
    for (auto& tm : ex.terms) {
        char ty = t->fields[size_t(tm.field)]->type;
        bool num = ty == 'N' || ty == 'F';
        if (tm.str && !num) return key_expr{};
        if (!tm.str && ty != 'C' && !(num && ex.terms.size() == 1 && !tm.upper && !tm.trim))
            return key_expr{};
    }
    const term& t0 = ex.terms[0];
    char ty0 = t->fields[size_t(t0.field)]->type;
    ex.numeric = ex.terms.size() == 1 && !t0.str && (ty0 == 'N' || ty0 == 'F');
    if (ex.numeric && klen != 8) return key_expr{};
    ex.ok = true;
    return ex;
}

bool make_key(const tb_tag* g, const uint8_t* rec, uint8_t* out) {
    if (!g->ex.ok) return false;
    const tb_table* t = g->t;
    if (g->ex.numeric) {
        num_key(field_double(t->fields[size_t(g->ex.terms[0].field)].get(), rec), out);
        return true;
    }
    int L = g->klen, at = 0;
    for (const term& tm : g->ex.terms) {
        const tb_field* f = t->fields[size_t(tm.field)].get();
        char buf[300];
        int n;
        if (tm.str) {
            n = str_text(f, rec, tm.str_w, tm.str_d, buf);
        } else {
            n = f->len;
            memcpy(buf, rec + f->off, size_t(n));
        }
        int b = 0;
        if (tm.trim & 2) while (b < n && buf[b] == ' ') b++;
        if (tm.trim & 1) while (n > b && buf[n - 1] == ' ') n--;
        for (int k = b; k < n && at < L; k++) {
            char c = buf[k];
            if (tm.upper && c >= 'a' && c <= 'z') c = char(c - 32);
            out[at++] = uint8_t(c);
        }
    }
    if (at < L) memset(out + at, ' ', size_t(L - at));
    return true;
}

}  // namespace tbi
