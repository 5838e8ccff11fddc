//! Reference matcher for the regex differential test.
//!
//! Reads lines `P<TAB>limit<TAB>pattern` and `T<TAB>text` (with \\, \n, \r and \t escaped) from
//! standard input, where a pattern is matched over its first `limit` texts (all when 0), and
//! writes them back, followed by one line per pattern and text that match:
//! `M<TAB>pattern index<TAB>text index<TAB>matches`, where each match is its group spans joined
//! by `:` (group 0 first; `start,end` in bytes, `-` for a group that took no part) and matches are
//! separated by spaces. They are all the non-overlapping matches from left to right, found as
//! `captures_iter` finds them. A pattern that does not compile gets `E<TAB>index<TAB>message`.
use regex::Regex;
use std::io::{self, BufRead, Write};

fn unescape(s: &str) -> String {
    let mut out = String::with_capacity(s.len());
    let mut it = s.chars();
    while let Some(c) = it.next() {
        if c != '\\' {
            out.push(c);
            continue;
        }
        match it.next() {
            Some('n') => out.push('\n'),
            Some('r') => out.push('\r'),
            Some('t') => out.push('\t'),
            Some(o) => out.push(o),
            None => out.push('\\'),
        }
    }
    out
}

fn main() {
    let stdin = io::stdin();
    let stdout = io::stdout();
    let mut out = io::BufWriter::new(stdout.lock());
    let mut patterns = Vec::new();
    let mut texts = Vec::new();
    for line in stdin.lock().lines() {
        let line = line.expect("input is UTF-8");
        if let Some(p) = line.strip_prefix("P\t") {
            let (limit, p) = p.split_once('\t').expect("P<TAB>limit<TAB>pattern");
            patterns.push((limit.parse::<usize>().expect("a text count"), unescape(p)));
        } else if let Some(t) = line.strip_prefix("T\t") {
            texts.push(unescape(t));
        } else {
            continue;
        }
        writeln!(out, "{}", line).unwrap();
    }
    for (pi, (limit, p)) in patterns.iter().enumerate() {
        let (re, at) = match (Regex::new(p), Regex::new(&format!(r"\A(?s:.)(?s:.)*?({})", p))) {
            (Ok(re), Ok(at)) => (re, at),
            (Err(e), _) | (_, Err(e)) => {
                let msg = e.to_string().replace('\n', " ");
                writeln!(out, "E\t{}\t{}", pi, msg).unwrap();
                continue;
            }
        };
        for (ti, t) in texts.iter().enumerate() {
            if *limit != 0 && ti >= *limit {
                break;
            }
            let found = all_matches(&re, &at, t);
            if !found.is_empty() {
                writeln!(out, "M\t{}\t{}\t{}", pi, ti, found.join(" ")).unwrap();
            }
        }
    }
}

/// The leftmost-first match at or after `start`, as group spans.
///
/// `find_at` and `captures_read_at` of regex 1.7 judge `\b` at `start` as if the character
/// before it were absent when that character is not ASCII; so a search from `start` runs `at`
/// (one character, any characters lazily, then the pattern as group 1) over the text from the
/// character before `start`, which keeps that character as context.
fn match_at(re: &Regex, at: &Regex, t: &str, start: usize) -> Option<Vec<Option<(usize, usize)>>> {
    if start == 0 {
        let caps = re.captures(t)?;
        return Some((0..caps.len()).map(|g| caps.get(g).map(|m| (m.start(), m.end()))).collect());
    }
    let mut from = start - 1;
    while !t.is_char_boundary(from) {
        from -= 1;
    }
    let caps = at.captures(&t[from..])?;
    Some(
        (1..caps.len())
            .map(|g| caps.get(g).map(|m| (from + m.start(), from + m.end())))
            .collect(),
    )
}

/// All non-overlapping matches from left to right, by the rules of `captures_iter`: after an
/// empty match the next search starts one character further, and an empty match right where
/// the previous match ended is skipped.
fn all_matches(re: &Regex, at: &Regex, t: &str) -> Vec<String> {
    let mut found = Vec::new();
    let mut pos = 0;
    let mut last_match: Option<usize> = None;
    while pos <= t.len() {
        let Some(groups) = match_at(re, at, t, pos) else { break };
        let (s, e) = groups[0].expect("group 0 takes part");
        if s == e {
            pos = e + t[e..].chars().next().map_or(1, |c| c.len_utf8());
            if last_match == Some(e) {
                continue;
            }
        } else {
            pos = e;
        }
        last_match = Some(e);
        let text: Vec<String> = groups
            .iter()
            .map(|g| match g {
                Some((a, b)) => format!("{},{}", a, b),
                None => "-".to_string(),
            })
            .collect();
        found.push(text.join(":"));
    }
    found
}
