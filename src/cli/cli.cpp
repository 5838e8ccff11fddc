/*
 * Turns the words of a command line into a filled Cli, or into a ParseExit when parse_args ends
 * with one. parse_command_line has build_cli_command lay out a tree of CommandSpec values whose
 * rows point at members of a Fields struct, or at the Cli itself for --speed, and parse_args then
 * stores the values given through those pointers. The hook of the chosen command puts its part of
 * Fields into Cli::command, and the rest is dropped. Rows and hooks only refer to the Cli and the
 * Fields, so both have to stay in place until parse_args has returned.
 */
#include "base/utf8.h"
#include "cli/cli.h"

#include <functional>
#include <utility>

namespace vesk::cli {

using args::ArgSpec;
using args::CommandSpec;
using args::finish_command_tree;
using args::make_option;
using args::make_positional;
using args::make_switch;
using args::parse_args;

namespace {

// ----- Texts -----

constexpr const char* kVersion = VESK_VERSION;
constexpr const char* kRootAbout = "Kelvo's local classification pipeline";

// `balanced` is called the default here and set as the default on the --speed row in
// build_cli_command, so the two have to change together.
constexpr const char* kSpeedHelp =
    "How much of the machine the on-device passes may take: `gentle` (a quarter of the cores), "
    "`balanced` (default — spare cores up to 6, below foreground priority), or `fast` (up to 8, "
    "normal priority)";
// Joined to the short help through std::string, since two char pointers cannot be added. The
// leading full stop closes the short text, which has none, and the blank line opens a new
// paragraph; the other tails below work the same way.
constexpr const char* kSpeedLongHelpTail =
    ".\n\nLabeling costs ~7.5 core-seconds per item, so on a small machine this is the difference "
    "between background noise and a stalled desktop. `VESK_THREADS` overrides the thread count "
    "outright.";

constexpr const char* kClassifyAbout =
    "Classify files or stdin; prints one ClassificationRecord (JSON) per item";
constexpr const char* kServeHelp =
    "Resident mode: load every model once, then read one JSON request per stdin line and print one "
    "ClassificationRecord per line";
// The flags are fixed because run_classify passes them to build_pipeline once, before serve_loop
// starts; a request cannot change them there.
constexpr const char* kServeLongHelpTail =
    ".\n\n{\"kind\":\"string\",\"text\":\"…\"} {\"kind\":\"image\",\"path\":\"/…/shot.png\"}\n\n"
    "Model loading dominates a one-shot run — with the labeler on it is ~5 s of setup for ~0.7 s "
    "of work — so a background enricher going item-by-item should always use this instead of "
    "re-spawning. The flags above are fixed for the life of the process; restart to change them.";
// The size of ~666 MB is repeated in kDownloadLabelHelp and kLabelLongAboutTail, so a change of
// model means editing all three texts.
constexpr const char* kLabelHelp =
    "Run the open-vocabulary labeler (title → `caption` + searchable text, topical tags → "
    "kelvo_tags) on text and images. ~0.7 s/item on CPU; downloads the model (~666 MB) on first use";
// The `enrich` alias is registered as hidden, so its mention has to come from this text;
// kDownloadLabelHelp does the same for `models download`.
constexpr const char* kLabelLongHelpTail =
    ".\n\n`--enrich` is the old name for this and still works: it used to mean the Florence-2 "
    "caption pass, which this replaced.";
// run_classify reads neither enrich_detail nor enrich_objects. This text is attached to
// --enrich-detail alone; --enrich-objects is a hidden row without help.
constexpr const char* kEnrichDetailHelp =
    "Deprecated no-ops from the Florence-2 enrichment pass. Accepted so a previously-shipped app "
    "that still passes them keeps working; the labeler has no caption-length or object-detection "
    "knob";

// Explains --serve as well, because the rows of `embed` are made without help texts of their own.
constexpr const char* kEmbedAbout =
    "Embed a search query into a bge vector (query-prefixed, L2-normalized), matching the document "
    "vectors `classify --vectors` emits. With --serve, loads the model once and reads one query per "
    "stdin line, printing one compact vector JSON per line (for fast search-as-you-type)";

constexpr const char* kModelsPruneAbout =
    "Delete models this install can no longer use (e.g. Florence-2, which Qwen3.5 replaced). Run on "
    "upgrade; safe to run repeatedly";
constexpr const char* kDownloadLabelHelp =
    "Also fetch the optional Qwen3.5 open-vocabulary labeler (~666 MB). `--enrich` is accepted as "
    "the old name for this";
constexpr const char* kPruneDeepHelp =
    "Also drop fallbacks this install will never reach: CLIP behind MobileCLIP2, BGE behind Gemma, "
    "and the text tower when no user taxonomy needs it. All re-downloadable";

constexpr const char* kTagsBoundAbout =
    "Bound the open-vocabulary tag stream: snap near-duplicates onto one representative and report "
    "which representatives have recurred enough to become visible facets";
// The sample emits `roofing` twice, which equals the --min-count default of 2 set on the `bound`
// row. Keep the sample and that default in step.
constexpr const char* kTagsBoundLongAboutTail =
    ".\n\nStateless — the corpus vocabulary is passed in and the updated one comes back, so the "
    "vault stays the single source of truth. Reads one JSON object on stdin:\n\n"
    "{\"vocabulary\": [{\"tag\": \"development\", \"count\": 18, \"vec\": [...]}], \"emitted\": "
    "[\"dev\", \"roofing\", \"roofing\"]}\n\n"
    "and prints {mapping, added, counts, promoted}. `emitted` may repeat; repeats are counted, which "
    "is what drives promotion. `added` carries every newly-embedded string — aliases included — and "
    "all of it must be stored, because --reconcile needs the alias rows to work at all.";
constexpr const char* kReconcileHelp =
    "Re-agglomerate the passed-in vocabulary against itself instead of absorbing `emitted`. Run "
    "periodically: online absorption sees tags in arrival order, so representatives drift";
constexpr const char* kTagsVectorsAbout =
    "Embed every searchable tag's gloss (document prefix) and print the table as JSON "
    "`{model_version, dim, gloss_hash, tags:[{tag, vec}]}` — the query-side tag-expansion table the "
    "app loads for semantic tag matching";

constexpr const char* kPromptsAbout =
    "Bake the taxonomy's image-prompt embeddings into the shippable asset";
constexpr const char* kPromptsLongAboutTail =
    ".\n\nBuild-time only, and the reason the 254 MB MobileCLIP2 text tower is no longer in the "
    "default download: it embeds the ~60 fixed prompt strings once, here, and the result is compiled "
    "into the binary. Re-run whenever taxonomy.json's clip_prompts or image_tags change, or the "
    "loader will miss the baked cache (fingerprint mismatch) and ask for the tower again.\n\n"
    "vesk prompts bake --out kelvo-vesk/assets/mobileclip2-prompts.json";

constexpr const char* kLabelAbout =
    "Open-vocabulary label: a title plus free-form topical tags, from the local Qwen3.5 labeler. "
    "This is the output the closed taxonomy cannot produce; `classify` still owns the category";
constexpr const char* kLabelLongAboutTail =
    ".\n\nPrints one JSON object per item. Downloads the model (~666 MB) on first use unless "
    "--offline.";
constexpr const char* kRawHelp =
    "Emit the model's raw completion alongside the parsed label. Greedy decoding is deterministic, "
    "so the completion can be compared token for token with the output of a reference labeling "
    "script";

// The fields of every command, filled by the rows bound to them while the words are read; the
// chosen command's fields then become the Cli's command.
struct Fields {
  // There is one member for each command that takes arguments of its own. Commands without any,
  // such as `doctor` or `models status`, have their hooks build an empty value instead.
  ClassifyArgs classify;
  EmbedArgs embed;
  ModelsDownload download;
  ModelsPrune prune;
  EvalArgs eval;
  RulesTest rules_test;
  TagsBound bound;
  TagsVectors vectors;
  PromptsBake bake;
  LabelArgs label;
};

// A command word with its rows; `chosen` sets the Cli's command when it is the last word given.
CommandSpec command(std::string name, std::string about, std::vector<ArgSpec> args = {},
                    std::function<void()> chosen = {}) {
  // The parameters are taken by value and moved in. What has no parameter here, such as long_about
  // or subcommands, is set on the returned spec, and that must happen before the spec is moved
  // into its parent.
  CommandSpec c;
  c.name = std::move(name);
  c.about = std::move(about);
  c.args = std::move(args);
  // Left empty when the caller passes no hook. Such a command puts nothing into Cli::command, so
  // it should require a further command word, as group() does.
  c.on_chosen = std::move(chosen);
  return c;
}

// A command that needs a further command word and shows its help when given nothing at all.
CommandSpec group(std::string name, std::string about, std::vector<CommandSpec> subcommands) {
  // No hook is passed, since the bare word stands for no command; the hooks sit on the
  // subcommands.
  CommandSpec c = command(std::move(name), std::move(about));
  c.subcommands = std::move(subcommands);
  c.subcommand_required = true;
  c.help_when_empty = true;
  return c;
}

// Adds the ten commands, their arguments and their further command words to `root`, each row
// bound to its field in `f`.
void define_subcommands(CommandSpec& root, Cli& cli, Fields& f) {
  // Growing this vector may move the specs already in it. That does not disturb the bindings,
  // because rows point into `f` and hooks refer to `cli` and `f`, not to any spec.
  std::vector<CommandSpec>& cmds = root.subcommands;

  // A reference to the member, not a copy. The hook below captures it by reference and so reaches
  // the Fields object itself, which is still there when the hook runs after this function has
  // returned.
  ClassifyArgs& classify = f.classify;
  // The hook moves the whole ClassifyArgs out, so it has to run after the last row has been
  // filled; a value stored later would land in the emptied struct and never reach the Cli.
  // --enrich-detail is declared as an option with a value, so that in an old command line the word
  // after it is not taken for one of the PATHS.
  cmds.push_back(command(
      "classify", kClassifyAbout,
      {
          make_positional("PATHS", &classify.paths,
                          "Files to classify (magic-byte routed: image/file/text)"),
          make_option("text", "TEXT", &classify.text, "Classify this literal string instead of files"),
          make_switch("stdin", &classify.read_stdin,
                      "Read item content from stdin (classified as a string)"),
          make_switch("serve", &classify.serve, kServeHelp)
              .with_long_help(std::string(kServeHelp) + kServeLongHelpTail),
          make_option("kind", "KIND", &classify.kind, "Force the source kind for file paths")
              .with_default("auto")
              .with_choices({"auto", "string", "image", "file"}),
          make_switch("offline", &classify.offline,
                      "Never touch the network (skip the first-run model download)"),
          make_switch("no-ml", &classify.no_ml, "Stage A only: no ONNX models, no OCR"),
          make_switch("no-ocr", &classify.no_ocr,
                      "Skip OCR (no extracted text from images); keeps tags/category/embeddings"),
          make_switch("no-image-tags", &classify.no_image_tags,
                      "Skip CLIP content tags on images; keeps the image category"),
          make_switch("label", &classify.label, kLabelHelp)
              .with_long_help(std::string(kLabelHelp) + kLabelLongHelpTail)
              .with_hidden_alias("enrich"),
          make_option("enrich-detail", "ENRICH_DETAIL", &classify.enrich_detail, kEnrichDetailHelp)
              .as_hidden(),
          make_switch("enrich-objects", &classify.enrich_objects).as_hidden(),
          make_switch("vectors", &classify.vectors, "Include raw embedding vectors inline"),
          make_switch("compact", &classify.compact, "Compact single-line JSON"),
      },
      [&] { cli.command = std::move(classify); }));

  EmbedArgs& embed = f.embed;
  cmds.push_back(command("embed", kEmbedAbout,
                         {
                             make_option("query", "QUERY", &embed.query),
                             make_switch("serve", &embed.serve),
                             make_switch("compact", &embed.compact),
                         },
                         [&] { cli.command = std::move(embed); }));

  // Each hook wraps its own struct in ModelsArgs, and the type of that struct tells which command
  // word was chosen. `f` is captured by reference, so f.download and f.prune are read when the
  // hook runs, with the switches already stored; a copy taken here would hold only the defaults.
  cmds.push_back(group(
      "models", "Manage local models",
      {
          command("download", "Download the core models (~750 MB total) to the local cache",
                  {make_switch("label", &f.download.label, kDownloadLabelHelp)
                       .with_hidden_alias("enrich")},
                  [&] { cli.command = ModelsArgs{f.download}; }),
          command("status", "Show what's downloaded", {},
                  [&] { cli.command = ModelsArgs{ModelsStatus{}}; }),
          command("path", "Print the model cache directory", {},
                  [&] { cli.command = ModelsArgs{ModelsPath{}}; }),
          command("prune", kModelsPruneAbout,
                  {
                      make_switch("deep", &f.prune.deep, kPruneDeepHelp),
                      make_switch("dry-run", &f.prune.dry_run,
                                  "Report what would go without deleting anything"),
                      make_switch("json", &f.prune.json, "Emit JSON instead of a human summary"),
                  },
                  [&] { cli.command = ModelsArgs{f.prune}; }),
      }));

  // --offline and --no-ml exist on `classify` too, but these rows fill EvalArgs, so the settings
  // of one command never leak into the other.
  EvalArgs& eval = f.eval;
  cmds.push_back(command("eval", "Run the evaluation harness over a labeled corpus manifest",
                         {
                             make_positional("MANIFEST", &eval.manifest).as_required(),
                             make_option("report", "REPORT", &eval.report, "Write a markdown report here"),
                             make_option("json", "JSON", &eval.json, "Write the full JSON report here"),
                             make_option("limit", "LIMIT", &eval.limit, "Only the first N items"),
                             make_switch("offline", &eval.offline),
                             make_switch("no-ml", &eval.no_ml),
                         },
                         [&] { cli.command = std::move(eval); }));

  // Takes no arguments, so the type of the value assigned is all that the choice records.
  cmds.push_back(command("doctor", "Check the installation: models, runtimes, and a self-test", {},
                         [&] { cli.command = DoctorArgs{}; }));
  cmds.push_back(command("taxonomy",
                         "Print the effective taxonomy (categories, thresholds, tag mapping)", {},
                         [&] { cli.command = TaxonomyArgs{}; }));

  // Made with command() and a hook instead of group(), because `vesk rules` is a command by
  // itself: it yields a default RulesArgs. A further word, `init` or `test`, replaces that with
  // its own value.
  CommandSpec rules = command("rules", "Manage user-defined global tagging rules (user-rules.json)",
                              {}, [&] { cli.command = RulesArgs{}; });
  // Only the text of `rules test` is moved out of Fields; `init` has nothing to carry over. Since
  // --text is required, the hook for `test` is meant to run with a text given.
  rules.subcommands = {
      command("init", "Create a commented sample user-rules.json (won't overwrite)", {},
              [&] { cli.command = RulesArgs{RulesInit{}}; }),
      command("test", "Apply the rules to a text and show what they'd tag",
              {make_option("text", "TEXT", &f.rules_test.text).as_required()},
              [&] { cli.command = RulesArgs{std::move(f.rules_test)}; }),
  };
  cmds.push_back(std::move(rules));

  // The defaults are written as text, in the form a user would type them, while the fields they
  // are bound to belong to TagsBound. Each is set on its row, so the help and the parsed value
  // come from the same place.
  CommandSpec bound = command(
      "bound", kTagsBoundAbout,
      {
          make_option("threshold", "THRESHOLD", &f.bound.threshold,
                      "Cosine at or above which two tags are the same facet")
              .with_default("0.85"),
          make_option("min-count", "MIN_COUNT", &f.bound.min_count,
                      "Emissions before a tag becomes a visible facet")
              .with_default("2"),
          make_switch("reconcile", &f.bound.reconcile, kReconcileHelp),
          make_switch("compact", &f.bound.compact),
      },
      [&] { cli.command = TagsArgs{f.bound}; });
  // Has to be set before `bound` is moved into the group on the next statement; afterwards this
  // variable no longer holds the command.
  bound.long_about = std::string(kTagsBoundAbout) + kTagsBoundLongAboutTail;
  cmds.push_back(group("tags", "Tag tooling (e.g. the query-side tag-expansion vector table)",
                       {std::move(bound),
                        command("vectors", kTagsVectorsAbout,
                                {make_switch("compact", &f.vectors.compact)},
                                [&] { cli.command = TagsArgs{f.vectors}; })}));

  // Only `bake` has a hook, so `vesk prompts` alone chooses nothing. --out is optional, and its
  // help gives standard output as the default.
  CommandSpec prompts = group(
      "prompts", kPromptsAbout,
      {command("bake", "Embed the taxonomy prompts with the text tower and write the asset",
               {make_option("out", "OUT", &f.bake.out, "Where to write the JSON (default: stdout)")},
               [&] { cli.command = PromptsArgs{std::move(f.bake)}; })});
  // The long text sits on the group, while `bake` keeps its one-line description. It is added here
  // because group() takes only the short one.
  prompts.long_about = std::string(kPromptsAbout) + kPromptsLongAboutTail;
  cmds.push_back(std::move(prompts));

  // f.label holds the fields of the `label` command. The --label switches of `classify` and
  // `models download` are separate flags, f.classify.label and f.download.label.
  LabelArgs& label_fields = f.label;
  // --text, --stdin, --offline and --compact repeat names used by `classify` but fill LabelArgs. A
  // change to one of these rows does not carry over to the other command.
  CommandSpec label = command(
      "label", kLabelAbout,
      {
          make_positional("PATHS", &label_fields.paths,
                          "Images or text files to label (images use the vision tower)"),
          make_option("text", "TEXT", &label_fields.text, "Label this literal string instead of files"),
          make_switch("stdin", &label_fields.read_stdin, "Read the item from stdin"),
          make_switch("offline", &label_fields.offline,
                      "Never touch the network (fail instead of downloading the model)"),
          make_switch("raw", &label_fields.raw, kRawHelp),
          make_switch("compact", &label_fields.compact, "Compact single-line JSON"),
      },
      [&] { cli.command = std::move(label_fields); });
  label.long_about = std::string(kLabelAbout) + kLabelLongAboutTail;
  cmds.push_back(std::move(label));
}

// The root command `vesk` with its global --speed and every command, its rows bound to `cli` and
// `fields`, finished for display under `program_name` (the name usage lines and messages show).
CommandSpec build_cli_command(const std::string& program_name, Cli& cli, Fields& fields) {
  CommandSpec root;
  root.name = "vesk";
  root.version = kVersion;
  root.about = kRootAbout;
  // Bound to cli.speed directly instead of to Fields, because the speed applies whichever command
  // is chosen and no hook has to carry it over. parsed_by pairs the target with parse_speed, which
  // turns the word into the stored value.
  root.args.push_back(
      make_option("speed", "SPEED", args::parsed_by(parse_speed, &cli.speed), kSpeedHelp)
          .with_long_help(std::string(kSpeedHelp) + kSpeedLongHelpTail)
          .with_default("balanced")
          .as_global());
  define_subcommands(root, cli, fields);
  // `vesk` with no words at all shows the help. `vesk --speed fast` does give something, so there
  // it is the missing command that counts.
  root.subcommand_required = true;
  root.help_when_empty = true;
  // Comes last, once the root and the commands below it have their rows and flags, so that it
  // works on the complete tree.
  finish_command_tree(root, program_name);
  return root;
}

}  // namespace

// Gives the last path component of argv0, leaving out trailing slashes: both `/usr/bin/vesk` and
// `/usr/bin/vesk/` give `vesk`. The stripping keeps at least one character, so `/` stays `/` and
// has an empty last component, which falls back to `vesk` like an empty argv0.
std::string program_name_from(const std::string& argv0) {
  std::string path = argv0;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // `.` and `..` name a directory and not a program, and a name that is not valid UTF-8 would put
  // broken bytes into usage lines and messages. Each of them is replaced by the fixed name.
  if (name.empty() || name == "." || name == ".." || name == "/" || !utf8::is_valid(name)) {
    return "vesk";
  }
  return name;
}

std::variant<Cli, ParseExit> parse_command_line(const std::vector<std::string>& argv) {
  // argv can be empty, so its first element is read only after that check.
  std::string program = argv.empty() ? std::string("vesk") : program_name_from(argv[0]);
  // Declared before `root`, and so destroyed after it: the specs in `root` hold pointers and
  // references to both objects. Neither may be moved or replaced between building the tree and the
  // end of parse_args.
  Cli cli;
  Fields fields;
  CommandSpec root = build_cli_command(program, cli, fields);
  std::vector<std::string> words;
  // Drops the program name. The size check also keeps begin() + 1 from being formed on an empty
  // vector.
  if (argv.size() > 1) words.assign(argv.begin() + 1, argv.end());
  // An exit takes the place of the Cli, so a caller never sees one that was only partly filled.
  // Without an exit, the hook of the chosen command has filled cli.command.
  if (std::optional<ParseExit> exit = parse_args(root, words)) return std::move(*exit);
  return cli;
}

}  // namespace vesk::cli
