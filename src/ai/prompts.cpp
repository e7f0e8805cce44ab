// The fixed French prompts: the program's contract with the model (the answer keys are named in them).
// UTF-8, lines joined by a single line feed, no line feed at the end.
#include "ai/ai.h"

namespace vn {

// Asks for bare prose of 2 to 3 sentences, with no JSON and no keys, unlike the other prompts
// here.
const std::string_view DESCRIBE_PROMPT = R"vn(Décris cette photo en 2 à 3 phrases concises en français. Identifie le sujet principal, l'ambiance, et les éléments visuels marquants. Réponds directement et immédiatement, sans raisonnement préalable, uniquement avec la description.)vn";

// The zeros in the JSON template lie outside the 1 to 5 range the text asks for, so a template
// echoed back unchanged does not look like a real rating.
const std::string_view RATE_PROMPT = R"vn(Note cette photo de 1 à 5 étoiles selon deux critères en français.
Réponds UNIQUEMENT avec ce JSON (valeurs entières 1-5), sans raisonnement préalable :
{"artistique": 0, "technique": 0, "global": 0, "commentaire": ""}
- artistique : composition, originalité, impact émotionnel
- technique  : netteté, exposition, bruit, balance des blancs
- global     : note d'ensemble
- commentaire: phrase courte en français justifiant la note)vn";

// Exposure2012 has its own scale, -1.0 to +1.0, while the other twelve keys run from -100 to +100.
// Zero is within both ranges here, so it is a legal value and not a mark of a missing answer.
const std::string_view ADJUST_PROMPT = R"vn(Analyse cette photo et propose des corrections de développement photographique.
Réponds UNIQUEMENT avec ce JSON (Exposure2012 entre -1.0 et +1.0, les autres entre -100 et +100), sans raisonnement préalable :
{"Exposure2012":0.0,"Contrast2012":0,"Highlights2012":0,"Shadows2012":0,"Whites2012":0,"Blacks2012":0,"Clarity2012":0,"Texture2012":0,"Dehaze":0,"Vibrance":0,"Saturation":0,"Temperature":0,"Tint":0}
Propose des valeurs qui améliorent naturellement la photo.)vn";

// One request for what the three prompts above ask separately: a description, the four rating keys
// and the thirteen correction keys, spelled exactly as there. A key renamed in one prompt must be
// renamed in the other.
const std::string_view ANALYSE_PROMPT = R"vn(Analyse cette photo et réponds UNIQUEMENT avec ce JSON (en français pour les textes), sans raisonnement préalable :
{
"description": "2 à 3 phrases décrivant le sujet, l'ambiance et les éléments visuels",
"artistique": 0,
"technique": 0,
"global": 0,
"commentaire": "phrase courte justifiant la note",
"Exposure2012": 0.0,
"Contrast2012": 0,
"Highlights2012": 0,
"Shadows2012": 0,
"Whites2012": 0,
"Blacks2012": 0,
"Clarity2012": 0,
"Texture2012": 0,
"Dehaze": 0,
"Vibrance": 0,
"Saturation": 0,
"Temperature": 0,
"Tint": 0
}
Règles : notes artistique/technique/global de 1 à 5 ; Exposure2012 entre -1.0 et +1.0 ; autres corrections entre -100 et +100.)vn";

// All three {} take the same number, the count of photos sent. The template line has literal
// braces too, so this text is not a valid std::format string. pick_best_of_burst reads the three
// keys by these exact names.
const std::string_view BURST_PROMPT = R"vn(Voici {} photos d'une même rafale, numérotées de 1 à {}.
Compare-les sur les critères suivants : netteté, exposition, composition, expressions (si portrait), instants décisifs.
Réponds UNIQUEMENT avec ce JSON, sans raisonnement préalable :
{"meilleure": 0, "note": 0, "raison": ""}
- meilleure : numéro de la meilleure photo (entier entre 1 et {})
- note      : ta note globale de 1 à 5 pour cette photo
- raison    : explication courte en français)vn";

}  // namespace vn
