// Calls whose format does not fit their arguments. expect_build_failures.cmake compiles the
// file once for each case, which must fail with the text after "fails with:", and once with
// no case, where every call fits and the file must compile.
#include <string>

#include "base/format.h"
#include "base/print.h"

void Calls(base::Writer& w, const std::string& runtime) {
  base::Error err = base::Errorf("%s=%d %05d|%-3d %q %v %x %w 100%%", "k", 1, 2, 3, "q", 1.5, 255, base::Error());
  base::Fprintf(w, "%v %d %d %s\n", err, 'c', size_t{7}, runtime);
  base::Fprintf(w, base::RuntimeFormat(runtime), 1);
#if defined(CASE_too_few_arguments)  // fails with: format_fault::more_verbs_than_arguments
  base::Fprintf(w, "%s %d\n", "only");
#elif defined(CASE_too_many_arguments)  // fails with: format_fault::more_arguments_than_verbs
  base::Sprintf("%s", "a", "b");
#elif defined(CASE_unknown_verb)        // fails with: format_fault::unknown_verb
  base::Sprintf("%z", 1);
#elif defined(CASE_flag_after_width)    // fails with: format_fault::unknown_verb
  base::Sprintf("%5-d", 1);
#elif defined(CASE_lone_percent)        // fails with: format_fault::directive_cut_off_at_the_end
  base::Sprintf("100%");
#elif defined(CASE_text_for_d)          // fails with: format_fault::verb_d_needs_an_integer
  base::Sprintf("%d", runtime);
#elif defined(CASE_bool_for_d)          // fails with: format_fault::verb_d_needs_an_integer
  base::Sprintf("%d", true);
#elif defined(CASE_text_for_w)          // fails with: format_fault::verb_w_needs_an_error
  base::Errorf("wrap %w", runtime).IgnoreError();
#elif defined(CASE_format_not_literal)  // fails with: is not a constant expression
  base::Sprintf(runtime);
#endif
}
