/*
 * Turns word lists compiled in as text into the lookup tables used for reading language tags, and
 * tells whether a two- or three-letter code is a known language. LanguageIdentifierTables::Build
 * passes each list to the reader that fits its punctuation: commas between plain items, colons
 * inside pairs, semicolons between groups. The known-language set takes no part in Build; it is a
 * constant bit array that IsKnownLanguage indexes by arithmetic. The readers report no errors, so
 * a slip in a list gives a shorter or odd table instead of a failure.
 */
#include "actions/i18n/identifiers/language_identifier_tables.h"

#include <cstddef>
#include <cstdint>

#include "absl/strings/ascii.h"
#include "absl/strings/str_split.h"
#include "re2/re2.h"

namespace i18n_identifiers {
namespace {

// Bit (index % 8) of byte (index / 8) is set for a known code; see IsKnownLanguage.
constexpr uint8_t kKnownLanguageBits[] = {
#include "actions/i18n/identifiers/known_languages_bits.inc"
};
// The array's 2280 bytes hold 18240 bits, so the last usable index is 18239. IsKnownLanguage needs
// this bound because its formula can go slightly higher.
constexpr int kKnownLanguageMaxIndex = static_cast<int>(sizeof(kKnownLanguageBits)) * 8 - 1;
// Stops the build when the included data changes length, since that would silently move the point
// from which codes count as unknown.
static_assert(sizeof(kKnownLanguageBits) == 2280, "the known-language set is 2280 bytes");

bool IsLowerAscii(char c) { return c >= 'a' && c <= 'z'; }

// One item of an item list: word characters and "-", then commas, then white space.
const re2::RE2& ItemPattern() {
  // Compiled once, on first use, and never deleted, so it also works for a converter built during
  // static initialization and stays valid through process exit.
  static const re2::RE2* const kItem = new re2::RE2("([\\w-]+),*\\s*");
  return *kItem;
}

}  // namespace

// This list and the ones below are constant-initialized character arrays, so Build can read them
// even while the library is still loading. Adjacent literals join with nothing between them, so
// the comma at the end of each line is what keeps two entries apart.
const char kPseudoLocalesText[] =
    "x-bork, x-elmer, x-hacker, x-klingon, x-piglatin, x-pirate";

const char kKnownVariantsText[] =
    "polytoni, posix, revised, saaho, pseudo, psaccent, psbidi, pscrack, 1606nict, 1694acad,"
    " 1901, 1959acad, 1994, 1996, abl1943, akuapem, alalc97, aluku, ao1990, arevela, arevmda,"
    " asante, baku1926, balanka, barla, basiceng, bauddha, biscayan, biske, bohoric, boont,"
    " colb1945, cornu, dajnko, ekavsk, emodeng, fonipa, fonnapa, fonupa, fonxsamp, hepburn,"
    " heploc, hognorsk, hsistemo, ijekavsk, itihasa, jauer, jyutping, kkcor, kociewie, kscor,"
    " laukika, lipaw, luna1918, metelko, monoton, ndyuka, nedis, newfound, njiva, nulik, osojs,"
    " oxendict, pahawh2, pahawh3, pahawh4, pamaka, petr1708, pinyin, polyton, puter, rigik,"
    " rozaj, rumgr, scotland, scouse, simple, solba, sotav, spanglis, surmiran, sursilv, sutsilv,"
    " tarask, uccor, ucrcor, ulster, unifon, vaidika, valencia, vallader, wadegile, xsistemo";

// Each pair is "from:to". ReadPairList keeps letter case, so keys must be written in lower case to
// match a lowercased tag, while a target may carry more than a language, as "mo" gives "ro_MD" and
// "sh" gives "sr_Latn". No target is itself a key here, so one lookup reaches the end; a new pair
// should keep that true.
const char kLanguageSynonymsText[] =
    "x-klingon:tlh, aju:jrb, als:sq, arb:ar, ayr:ay, azj:az, bcc:bal, bcl:bik, bh:bho, bxk:luy,"
    " bxr:bua, cld:syr, cmn:zh, cwd:cr, dgo:doi, dhd:mwr, dik:din, diq:zza, ekk:et, emk:man,"
    " esk:ik, fat:ak, fuc:ff, gaz:om, gbo:grb, gno:gon, gug:gn, gya:gba, hdn:hai, he:iw, hea:hmn,"
    " him:srx, ike:iu, in:id, ji:yi, jw:jv, khk:mn, kmr:ku, knc:kr, kng:kg, knn:kok, kpv:kv,"
    " lbk:bnc, lvs:lv, mhr:chm, mnk:man, mo:ro_MD, mup:raj, nb:no, npi:ne, ojg:oj, ory:or,"
    " pbu:ps, pes:fa, plt:mg, pnb:lah, quz:qu, rmy:rom, scc:sr, scr:hr, sh:sr_Latn, spy:kln,"
    " src:sc, swh:sw, tl:fil, ttq:tmh, tw:ak, umu:del, uzn:uz, xpe:kpe, xsl:den, ydd:yi, zai:zap,"
    " zsm:ms, zyb:za";

// Keys are whole tags, so "zh-min" and "zh-min-nan" need separate entries. A target can itself be
// a key in the synonym list: "no-bok" gives "nb", which that list turns into "no", and
// "xx-klingon" gives "x-klingon", which it turns into "tlh".
const char kGrandfatheredTagsText[] =
    "art-lojban:jbo, cel-gaulish:xtg, en-gb-oed:en-gb, i-ami:ami, i-bnn:bnn, i-default:en,"
    " i-enochian:und, i-hak:hak, i-klingon:tlh, i-lux:lb, i-navajo:nv, i-mingo:see, i-pwn:pwn,"
    " i-tao:tao, i-tay:tay, i-tsu:tsu, no-bok:nb, no-nyn:nn, sgn-be-fr:sfb, sgn-be-nl:vgt,"
    " sgn-ch-de:sgg, zh-hakka:hak, zh-min:nan, zh-min-nan:nan, zh-xiang:hsn, zh-guoyu:cmn,"
    " xx-bork:x-bork, xx-elmer:x-elmer, xx-hacker:x-hacker, xx-klingon:x-klingon,"
    " xx-piglatin:x-piglatin, xx-pirate:x-pirate";

// Semicolons separate the groups. The first item of a group is the macrolanguage and the rest are
// the codes it covers, so the order matters for that first item only.
const char kMacrolanguagesText[] =
    "ar, aao, abh, abv, acm, acq, acw, acx, acy, adf, aeb, aec, afb, ajp, apc, apd, arb, arq,"
    " ars, ary, arz, auz, avl, ayh, ayl, ayn, ayp, bbz, pga, shu, ssh;kok, gom, knn;lv, ltg,"
    " lvs;ms, bjn, btj, bve, bvu, coa, dup, hji, jak, jax, kvb, kvr, kxd, lce, lcf, liw, max,"
    " meo, mfa, mfb, min, mqg, msi, mui, orn, ors, pel, pse, tmw, urk, vkk, vkt, xmm, zlm, zmi,"
    " zsm;sgn, ads, aed, aen, afg, ase, asf, asp, asq, asw, bfi, bfk, bog, bqn, bqy, bvl, bzs,"
    " cds, csc, csd, cse, csf, csg, csl, csn, csq, csr, doq, dse, dsl, ecs, esl, esn, eso, eth,"
    " fcs, fse, fsl, fss, gds, gse, gsg, gsm, gss, gus, hab, haf, hds, hks, hos, hps, hsh, hsl,"
    " icl, iks, ils, inl, ins, ise, isg, isr, jcs, jhs, jls, jos, jsl, jus, kgi, kvk, lbs, lls,"
    " lsg, lsl, lso, lsp, lst, lsy, mdl, mfs, mre, msd, msr, mzc, mzg, mzy, nbs, ncs, nsi, nsl,"
    " nsp, nsr, nzs, okl, pgz, pks, prl, prz, psc, psd, psg, psl, pso, psp, psr, pys, rms, rsi,"
    " rsl, rsm, sdl, sfb, sfs, sgg, sgx, slf, sls, sqk, sqs, ssp, ssr, svk, swl, syy, szs, tse,"
    " tsm, tsq, tss, tsy, tza, ugn, ugy, ukl, uks, vgt, vsi, vsl, vsv, wbs, xki, xml, xms, yds,"
    " ygs, yhs, ysl, zib, zsl;sw, swc, swh;uz, uzn, uzs;zh, cdo, cjy, cmn, cpx, czh, czo, gan,"
    " hak, hsn, lzh, mnp, nan, wuu, yue";

// Keyword names and keyword values share this one map: for "collation=phonebook", "collation"
// gives "co" and "phonebook" gives "phonebk". A word can therefore have only one replacement,
// whichever side of "=" it stands on. "yes" is present with an empty replacement, which differs
// from being absent.
const char kKeywordAliasesText[] =
    "calendar:ca, cf:cf, colalternate:ka, colbackwards:kb, colcasefirst:kf, colcaselevel:kc,"
    " colhiraganaquaternary:kh, collation:co, colnormalization:kk, colnumeric:kn, colreorder:kr,"
    " colstrength:ks, cst6cdt:cst6cdt, cuba:cuhav, currency:cu, dictionary:dict, egypt:egcai,"
    " eire:iedub, est:utcw05, est5edt:est5edt, ethiopic-amete-alem:ethioaa, fw:fw, gb:gblon,"
    " gb-eire:gblon, gb2312han:gb2312, gmt:gmt, gmt-0:gmt, gmt0:gmt, greenwich:gmt,"
    " gregorian:gregory, hongkong:hkhkg, hours:hc, hst:utcw10, iceland:isrey, identical:identic,"
    " iran:irthr, islamic-civil:islamicc, israel:jeruslm, jamaica:jmkin, japan:jptyo, kv:kv,"
    " kwajalein:mhkwa, libya:lytip, mst:utcw07, mst7mdt:mst7mdt, navajo:usden, no:false,"
    " non-ignorable:noignore, numbers:nu, nz:nzakl, nz-chat:nzcht, phonebook:phonebk,"
    " poland:plwaw, portugal:ptlis, prc:cnsha, primary:level1, pst8pdt:pst8pdt,"
    " quarternary:level4, quaternary:level4, roc:twtpe, rok:krsel, secondary:level2,"
    " singapore:sgsin, tertiary:level3, timezone:tz, turkey:trist, uct:utc, universal:utc,"
    " utc:utc, variabletop:vt, w-su:rumow, yes:, zulu:utc";

// Entries are kept exactly as typed, so "en-US" and "en-us" are two entries and a space after a
// comma would become part of the next one. That is why this list, unlike the others, has none.
const char kCommonInputsText[] =
    "en,en-US,en-us,fr,es,zh-CN,de,ja,ko,ru,ko-KR,it,pl,tr,en-GB,pt-BR,ja-JP,nl,de-DE,th,es-ES,"
    "en-gb,zh,fr-FR,pt-br,pt,de-de,zh-TW,ar,fr-fr,sv,es-es,id,zh-cn,vi,it-IT,hu,ru-RU,fi,ro,cs,"
    "tr-TR,el,pl-PL,da,nl-NL,no,it-it,en-AU,pt-PT,bg,sk,sv-SE,fa,es-mx,hr,iw,ca,lo,lt,es-MX,"
    "en-au,sr,en-CA,uk,tl,sl,es-419,da-DK,ru-ru,zh-tw,es-ar,lv,cy,en-ca,eo,tr-tr,de-CH,gl,et,"
    "ar-sa,uz,hu-hu,pt-pt,fi-FI,is-IS,he,th-TH,nl-BE,hi,es-AR,cs-CZ,fi-fi,en-IE,es-pe,sv-se,eu,"
    "ja-jp,de-AT,bg-BG,es-CO,fr-BE,fr-CA,sk-SK,el-GR,en-IN,hu-HU,ar-SA,nl-be,fr-ca,ar-eg,no-NO,"
    "mk,vi-VN,el-gr,es-co,ka,nb,nn,es-ve,es-CL,ro-RO,is,he-IL,hr-HR,fil,ms,sq,te,vi-vn,ml-IN,"
    "de-ch,de-at,es-cl,ro-ro,id-ID,ml,en-NZ,fr-be,br,nl-nl,en-nz,es-PE,nb-NO,lt-LT,th-th,ta,bs,"
    "az,sw,mr,be,af,uk-UA,en-ie,oc,es-VE,hr-hr,kr,tg-IN,ga,kn,gu-IN,gbk,lb,io,kn-IN,zh-Hans,"
    "en-ZA,my,jv,win,en-za,ar-EG,zh-HK,mn,be-TARASK,et-EE,zh-hk,sl-SI,la,sr-RS,fr-ch,*,fr-CH,"
    "en-in,hy,hi-IN,qu,en-SG,si,ht,new,lv-LV,ps,ur,mt,es-us,vo,gu,fo,es-EC,bn,en-us.,ak,us,mi-NZ,"
    "fa-IR,es-cr,ne,ab,en-sg,tt,es-US,en-MY,es-ec,da-dk,ar-ae,mi,su,ar-jo,ca-ES,kk,ar-kw,en-UK,"
    "km,ko-kr,sh,war,sr-rs,sr-cs,ar-AE,gl-ES,gd,nb-no,en-my,yo,fil-PH,en-BE,ar-iq,an,es-sv,am,"
    "et-ee,fy,zh-hant,sah,ar-KW,it-CH,ar-sy,kis,es-ES_tradnl,nds,es-gt,yue,es-pa,es-CR,scn,ast,"
    "ms-MY,pms,es-uy,ceb,ar-qa,es-do,lah,ar-JO,en-securid,pl-pl,pa,eng,en-ph,ar-IQ,zh_TW,co,"
    "ar-om,en-PH,es-GT,hk,ar-bh,dv,lmo,ar-ma,ia,iso,ar-dz,it-ch,es-DO,gsw,bo,q=0.5,zh-hans,es-PA,"
    "ar-QA,es-pr,ug,se,es-bo,rup,ksh,ee,bpy,es-SV,es-hn,ku,nan,vec,"
    "tolmar://global/locale/intl.properties,nap,arz,fa-ir,ar-SY,es-HN,zh_CN,mk-MK,es-PR,yi,ar-OM,"
    "US,ar-ye,cv,map,lb-lu,li,bar,wa,es-UY,bat,sa,mo,ka-GE,pam,os,he-il,English,ar-BH,de-US,"
    "sr-Latn-RS,iw-IL,com,jw,ckb,ky,hsb,sr-SP,en-ID,ba,EN,ar-ly,sd,gv,nah,to,fr-MA,fr-LU,"
    "undefined,bn-IN,tk,vls,en-zw,ar-lb,bik,ir,zh-sg,sco,rm,fr-lu,*/*,nds-NL,bs-ba,arc,zza,en-DE,"
    "en-TV,es-ni,mg,xal,Chinese,ar-LB,es-py,hif,al,ang,chm,fiu,kw,es-BO,pi,glk,all,JA,ca-es,"
    "en-tt,wuu,sv-fi,es-PY,szl,nn-no,cs-cz,frp,ar-LY,bh,hy-AM,chr,sc,null,sq-AL,fur,en-HK,en_US,"
    "krc,nov,ilo,haw,nn-NO,or,lij,et-ET,ar-DZ,nrm,ar-MA,hy-LB,es-NI,kk-KZ,iu,lad,esl-ES,gn,en-TH,"
    "en-LV,roa,csb,so,ga-IE,tn,en-AE,dsb,en-029,stq,bs-Latn-BA,ua,ar-YE,be-BY,dz,en-TT,gd-GB,"
    "crh-Latn,wo,mwl,sv-FI,nv,zh-mo,eu-ES,zh-SG,hr-BA,sk-sk,ln,de-lu,ga-ie,ext,hr-ba,mt-MT,as,"
    "ace,es-LA,hak,ca-US,de-LU,cbk,en-ZW,mzn,ay,vn,tg,ce,fi-MH,pdc,kv,en-ES,kk-Arab,en-NO,"
    "------defaultChoice,pl-US,FR,pag,sr-Latn-CS,gh,zu,tpi,ar-tn,ch,jbo,gal-ES,es-xl,bjn,ie,mm,"
    "gae-IE,no-no,en-jm,myv,kl,zh-CH,en-IT,cu,az-AZ,zh-Cn,xx-elmer,kab,af-za,ig,sr-LT,sr-ba,hl,"
    "zh-Hant,us-EN,gl-gl,lt-lt,zea,x-ns2H8e0NniiOc6,x-ns1A54hMPT6Nhv,pap,fr-mc,xx-bork,bg-bg,pcd,"
    "sjd,tum,fj,udm,eN,GB,sv-US,sr-YU,lb-LU,fr-US,se-SE,frr,kaa,DE,ti,koi,ty,in,cr,kg,en-bz,cn,"
    "bs-BA,sl-si,CA,de-li,sr-Cyrl-RS,x-ns2Ud00Nnym7b6,ru-UA,ta-IN,xx-hacker,pt-US,en-RO,na,mdf,"
    "ar-TN,xh,za,tet,ha,x-ns1QWkLoWvlNhL,de-LI,f,sm,bm,rom,sr-ME,ny,zh-US,cdo,uk-ua,en-BR,en-DK,"
    "ks,srn,ss,en-FI,fr-DZ,ru-KZ,fr-MC,af-ZA,sg,ng,iu-CA,xx-pirate,cy-GB,gl-GL";

// Collects the items into a set, so repeats collapse and order is lost.
StringSet ReadItemList(absl::string_view text) {
  const re2::RE2& item_pattern = ItemPattern();
  const std::string lowered = absl::AsciiStrToLower(text);
  // A view into lowered, which must stay alive and unchanged until the loop ends.
  re2::StringPiece rest(lowered);
  StringSet items;
  // Consume matches only at the front of rest and moves past what it matched: "x-bork, x-elmer"
  // yields "x-bork" and leaves "x-elmer". The loop ends quietly at the first character that cannot
  // start an item, so a stray ":" or ";" would drop everything after it.
  std::string item;
  while (!rest.empty() && re2::RE2::Consume(&rest, item_pattern, &item)) items.insert(item);
  return items;
}

// Neither keys nor replacements are lowercased. When a key appears twice, the later pair wins.
StringMap ReadPairList(absl::string_view text) {
  StringMap pairs;
  for (absl::string_view piece : absl::StrSplit(text, ',')) {
    // Only the first colon splits the pair; later ones stay in the replacement. With no colon, the
    // whole piece becomes the key and its replacement is empty, the same result as for "yes:".
    const size_t colon = piece.find(':');
    absl::string_view key = piece.substr(0, colon);
    absl::string_view replacement =
        colon == absl::string_view::npos ? absl::string_view() : piece.substr(colon + 1);
    // Stripping removes the space that follows each comma in the lists; left in, it would make "
    // als" the key and a lookup of "als" would miss.
    pairs[std::string(absl::StripAsciiWhitespace(key))] =
        std::string(absl::StripAsciiWhitespace(replacement));
  }
  return pairs;
}

// For "lv, ltg, lvs" the result maps "lv" to the set of "ltg" and "lvs"; the macrolanguage is not
// a member of its own set.
std::unordered_map<std::string, StringSet> ReadMacrolanguageList(absl::string_view text) {
  const re2::RE2& item_pattern = ItemPattern();
  const std::string lowered = absl::AsciiStrToLower(text);
  std::unordered_map<std::string, StringSet> groups;
  for (absl::string_view group : absl::StrSplit(lowered, ';')) {
    re2::StringPiece rest(group.data(), group.size());
    std::string item;
    // Skips an empty group, such as one after a trailing semicolon, and also a group that starts
    // with a space, because the pattern must match at the first character.
    if (rest.empty() || !re2::RE2::Consume(&rest, item_pattern, &item)) continue;
    // The key is copied into the map, so item can be reused for the members below. Two groups with
    // the same first item would merge.
    StringSet& extlangs = groups[item];
    while (!rest.empty() && re2::RE2::Consume(&rest, item_pattern, &item)) extlangs.insert(item);
  }
  return groups;
}

// Keeps order, repeats and empty pieces, with no trimming or change of case.
std::vector<std::string> ReadCommonInputList(absl::string_view text) {
  return absl::StrSplit(text, ',');
}

bool IsKnownLanguage(absl::string_view code) {
  // Letters a-z only: the index formula would map other bytes onto real codes ("e1" is "ce").
  for (char c : code) {
    if (!IsLowerAscii(c)) return false;
  }
  int index;
  if (code.size() == 2) {
    // Numbers the pairs from "aa" = 0 to "zz" = 675; 2619 is 26 * 97 + 97, the value "aa" has
    // before the subtraction. "en" gives 4 * 26 + 13 = 117.
    index = 26 * code[0] + code[1] - 2619;
  } else if (code.size() == 3) {
    // Continues straight after the two-letter codes: "aaa" is 676 and "aab" is 677, so both
    // lengths share one bit array without overlapping.
    index = 676 * code[0] + 26 * code[1] + code[2] - 67515;
  } else {
    return false;
  }
  // "zzn" lands on the last index, 18239. "zzo" to "zzz" give 18240 to 18251, which would read
  // past the end of the array, so they count as unknown.
  if (index < 0 || index > kKnownLanguageMaxIndex) return false;
  // For "en", index 117 is bit 5 of byte 14.
  return (kKnownLanguageBits[index / 8] >> (index % 8)) & 1;
}

// The steps are independent, but each list needs its own reader: ReadItemList on a pair list would
// stop at the first colon and return a single item without complaint.
LanguageIdentifierTables LanguageIdentifierTables::Build() {
  LanguageIdentifierTables tables;
  tables.pseudo_locales = ReadItemList(kPseudoLocalesText);
  tables.known_variants = ReadItemList(kKnownVariantsText);
  tables.language_synonyms = ReadPairList(kLanguageSynonymsText);
  tables.grandfathered_tags = ReadPairList(kGrandfatheredTagsText);
  tables.macrolanguages = ReadMacrolanguageList(kMacrolanguagesText);
  tables.keyword_aliases = ReadPairList(kKeywordAliasesText);
  tables.common_inputs = ReadCommonInputList(kCommonInputsText);
  return tables;
}

}  // namespace i18n_identifiers
