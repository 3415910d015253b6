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
            n = snprintf(buf, sizeof buf, "%*.*f", tm.str_w, tm.str_d, field_double(f, rec));
            if (n > tm.str_w) { memset(buf, '*', size_t(tm.str_w)); n = tm.str_w; }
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
